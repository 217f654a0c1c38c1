#include "app/Usage.h"

#include <cstdio>

namespace {

// Every framed line is 82 characters: "#", the text, spaces up to column 81, "#". The closing frame
// repeats the first line.
const char* const kBanner[] = {
        "# -------------------------------------------------------------------------------#\r\n",
        "#                         vorn-1.1 (2024-08-01)                                  #\r\n",
        "# vorn: a lightweight artificial intelligence learning and reasoning framework.  #\r\n",
        "# ifLoadWeight is 1 for load Pre-training weight train. 0 is new train.          #\r\n",
        "# netType is 1 for Image classify.                                               #\r\n",
        "# netType is 2 for Image Semantic segmentation.                                  #\r\n",
        "# netType is 3 for Image OneStage object detection.                              #\r\n",
        "# netType is 4 for vector Multiple regression.                                   #\r\n",
        "# netType is 5 for vector classify.                                              #\r\n",
        "# -------------------------------------------------------------------------------#\r\n",
};

}  // namespace

void printUsage(const char* programName) {
    for (const char* line : kBanner) fputs(line, stdout);
    printf("%s ifLoadWeight netType confFile\r\n", programName != nullptr ? programName : "");
}
