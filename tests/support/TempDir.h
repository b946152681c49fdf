// A fresh temporary folder per test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace corvilux::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const; // names in the folder, sorted
    // A path in the folder not handed out before, for a run's output files.
    std::string freshFile(const std::string& stem) const;

private:
    std::string path_;
    mutable int handedOut_ = 0;
};

} // namespace corvilux::test
