#pragma once
// A loaded network as an ONNX model of its inference form: batch normalisation with its stored moving
// statistics, dropout passing everything, every composite expanded into its inner layers, and the loss head
// as the model's outputs (what vorn-eval reads from it). The model takes the network's input as the
// trainer takes it, N x C x H x W floats with N free; a regression model takes and gives original units.
#include <string>
#include <vector>

struct Network;

// The operator set the models are written for (default domain), with IR version 8.
constexpr int kOnnxOpset = 17;

struct OnnxExportRequest {
    Network* mNetwork = nullptr;  // built and loaded
    std::string mNormInFile;      // regression: the normaliser of the inputs (mrNormIn.dat of the run)
    std::string mNormOutFile;     // and of the targets (mrNormOut.dat)
};

// One input or output of the model: name, shape ("N" for the batch), what it holds.
struct OnnxPort {
    std::string mName;
    std::vector<long long> mDims;  // -1: N
    std::string mType;             // "float" or "int64"
    std::string mMeaning;
};

struct OnnxExportResult {
    std::string mBytes;            // the ModelProto
    std::vector<OnnxPort> mInputs;
    std::vector<OnnxPort> mOutputs;
    int mNodes = 0;
    int mInitializers = 0;
    long long mWeightFloats = 0;
};

// Fatal, naming the layer by keyword and ID, for a layer the model cannot express, and naming the file for a
// normaliser file that cannot be read.
OnnxExportResult exportOnnx(const OnnxExportRequest& request);
