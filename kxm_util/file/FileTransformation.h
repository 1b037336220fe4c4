#pragma once
// A transformation applied in place to a file copied from the device, before the user
// gets it. One object serves one file: Transform once, read the results, destroy.
#include <string>
#include <vector>

namespace KXMUtil {
namespace File {

class FileTransformation {
public:
    virtual ~FileTransformation();
    virtual void Transform(const std::string& path) = 0;

    // The files that stand for the input after Transform: the input itself, the
    // transformed file, or the input followed by a partly restored file.
    const std::vector<std::string>& GetOutputFiles() const { return outputFiles_; }
    // True when the transformation did not do its job.
    bool HasProblem() const { return problem_; }
    // What went wrong; every piece carries its own line breaks, so texts of several
    // files are joined without a separator.
    const std::string& GetProblemText() const { return problemText_; }

protected:
    bool problem_ = false;
    std::vector<std::string> outputFiles_;
    std::string problemText_;
};

} // namespace File
} // namespace KXMUtil
