/*
 * Writes a file through a temporary beside it and renames that into place once all its bytes are
 * written; the byte-string form passes an fwrite callback to the other, so both share one path for
 * failures.
 */
#include "base/WholeFile.h"

#include <unistd.h>

bool writeWholeFileWith(const std::string& path, bool (*fill)(FILE* file, const void* context), const void* context,
                        bool synced) {
    const std::string temp = path + ".part";
    FILE* file = fopen(temp.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = fill(file, context) && fflush(file) == 0 && (!synced || fsync(fileno(file)) == 0);
    // fclose comes first in the expression, so the stream is closed even after a failed write, and
    // a failure of the close itself still counts.
    written = fclose(file) == 0 && written;
    if (written && rename(temp.c_str(), path.c_str()) == 0) return true;
    remove(temp.c_str());
    return false;
}

bool writeWholeFile(const std::string& path, const std::string& bytes, bool synced) {
    return writeWholeFileWith(
            path,
            [](FILE* file, const void* context) {
                const std::string& text = *static_cast<const std::string*>(context);
                return fwrite(text.data(), 1, text.size(), file) == text.size();
            },
            &bytes, synced);
}
