#pragma once
// Checks a weight file against a network before anything loads from it: the file must open, every record
// must be whole, and every record the network writes (ID, type code and float count, as a save of this
// network would write them) must be in it. What is wrong is said naming the file and the layer.
#include <string>
#include <vector>

struct Network;

struct RecordHeaderInfo {
    int mLayerId = 0;
    int mLayerType = 0;
    long long mCount = 0;
};

// The record headers of a weight file in file order; false with *problem when it cannot be opened or is
// damaged (a record cut short, a negative count, bytes after the last record that are no whole header).
bool readRecordHeaders(const std::string& path, std::vector<RecordHeaderInfo>* records, std::string* problem);
// The records a save of this network writes, in save order (a save into a temporary folder, read back).
std::vector<RecordHeaderInfo> networkRecords(Network* network);
// Empty when the file fits the network; otherwise the message, naming the file.
std::string weightFileMismatch(const std::string& path, Network* network);
// The configuration keyword of a type code ("FC"), or "type <code>".
std::string layerKeyword(int typeCode);
