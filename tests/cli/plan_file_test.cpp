/*
 * Checks which plans can be read and what is said of the others. The first test writes files into
 * a scratch directory, some stretched to an exact size, and reads them by path; the second feeds
 * the size-limited reader from memory. Both try the limit itself and one byte beyond it.
 */
#include "plan_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace ostrabel::cli {
namespace {

// A scratch directory with one file of `size` bytes (sparse beyond its text).
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/ostrabel-plan-file-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    ~ScratchDir() {
        // The files go first, because rmdir removes only an empty directory.
        for (const auto& f : files_) {
            ::unlink(f.c_str());
        }
        ::rmdir(dir_.c_str());
    }
    std::string File(const std::string& name, const std::string& text, off_t size = -1) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is on file before
        // truncate sets the size. Growing a file this way fills it with zero bytes; the default of
        // -1 leaves it as written.
        std::ofstream(path) << text;
        if (size >= 0) {
            EXPECT_EQ(::truncate(path.c_str(), size), 0);
        }
        files_.push_back(path);
        return path;
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

TEST(PlanFile, OnlyARegularFileOfBoundedSizeIsRead) {
    ScratchDir scratch;
    const std::string good = scratch.File("plan.csv", "command,mode\nset-mode,server\n");
    const std::string full = scratch.File("full.csv", "command,mode\n", static_cast<off_t>(kMaxPlanBytes));
    const std::string over = scratch.File("over.csv", "command,mode\n", static_cast<off_t>(kMaxPlanBytes + 1));
    std::string error;
    EXPECT_EQ(ReadPlanText(good, error), "command,mode\nset-mode,server\n") << error;
    const auto fullText = ReadPlanText(full, error);
    ASSERT_TRUE(fullText) << error;
    EXPECT_EQ(fullText->size(), kMaxPlanBytes);

    struct Case {
        std::string path, message;
    } cases[] = {
        {over, "is larger than 8 MiB"},
        {scratch.path(), "is a directory"},
        {"/dev/zero", "'/dev/zero' is not a regular file"},
        {scratch.path() + "/missing.csv", "cannot read the plan"},
        {"/tmp/\x1b[2Jplan", "'/tmp/\\x1B[2Jplan'"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that a message left by the one before cannot satisfy the
        // check.
        error.clear();
        EXPECT_FALSE(ReadPlanText(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << error;
    }
}

TEST(PlanFile, AStreamIsReadUpToTheLimitAndNoFurther) {
    std::string text(100, 'x');
    std::FILE* stream = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(ReadAtMost(stream, 99));
    // The refused read has already consumed bytes, so the stream must go back to its start before
    // the same 100 bytes are read with a limit that just fits.
    std::rewind(stream);
    EXPECT_EQ(ReadAtMost(stream, 100), text);
    std::fclose(stream);
}

}  // namespace
}  // namespace ostrabel::cli
