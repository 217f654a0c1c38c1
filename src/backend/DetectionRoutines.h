#pragma once
// The three box-choosing steps of the one-stage detection heads, run over a table of default boxes
// (kBoxRecordLength floats each, layout in backend/DefaultBoxRecord.h), and the descending loss sort.

struct FirstRuleResult {
    float mIou;  // -1 when no box was left
    int mBox;    // -1 when every box already carries the matched state
};

// The default box of largest IOU with one truth box (4 floats) among boxes not yet matched; equal IOUs
// resolve to the lowest box number. The chosen box's state becomes matched.
FirstRuleResult ssdFirstRule(float* table, int boxCount, const float* truthBox);

// Every box not yet matched whose largest IOU with the truthCount truth boxes (4 floats each) is at least
// 0.5 becomes matched, with that IOU and truth box (a later truth box wins a tie).
void ssdSecondRule(float* table, int boxCount, const float* truthBoxes, int truthCount);

// For every box b: positives get losses[b] = boxes[b] = -1; the others boxes[b] = b and losses[b] the loss
// of calling the box background, from its classCount scores in one image's predictions.
void computeNegativeSample(const float* table, int boxCount, const float* predictions, int classCount,
                           int lossType, float* losses, float* boxes);

// In-place quicksort of count values into descending order; companions move with their values. The order
// among equal values is unspecified.
void sortLossDescending(float* values, float* companions, int count);

// The k largest values, with their companions, moved to the front in descending order (the others follow
// in no particular order): what mining reads of the sorted losses, without sorting the whole table.
void selectLargestLosses(float* values, float* companions, int count, int k);

// Host forms of the loss bodies the kernels use, for the heads' sums on the host: the regression loss and its
// derivative, and the class loss of one score vector (unchanged) as the background-loss kernel forms it.
float smoothL1Loss(float x);
float smoothL1LossGrad(float x);
float scoresLogitLoss(int type, const float* values, int count, int t, float scale);
