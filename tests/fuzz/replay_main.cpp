// Runs every input of a corpus through a fuzz target's entry point, without
// libFuzzer.  This is how the seed corpus (and every fixed finding kept in it)
// is replayed in each CTest run, with whatever compiler and sanitizers the
// build uses.
//
//   <target>_replay PATH...    each PATH a file or a folder of files
//
// A folder is read in the order of its sorted file names, so that a failure
// names the same input every time.  An empty or missing folder is an error:
// a replay that reads nothing would pass without testing anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The inputs that `argument` names: the file itself, or the regular files of
// the folder in sorted order.
std::vector<fs::path> InputsOf(const fs::path& argument, std::string& error) {
    std::error_code ec;
    if (fs::is_regular_file(argument, ec)) {
        return {argument};
    }
    if (!fs::is_directory(argument, ec)) {
        error = "not a file or folder";
        return {};
    }
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(argument, ec)) {
        if (entry.is_regular_file()) {
            inputs.push_back(entry.path());
        }
    }
    if (ec) {
        error = ec.message();
        return {};
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        error = "holds no inputs";
    }
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::size_t replayed = 0;
    std::vector<std::uint8_t> bytes;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const auto inputs = InputsOf(argv[i], error);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            return 2;
        }
        for (const auto& input : inputs) {
            if (!ReadFile(input, bytes)) {
                std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
                return 2;
            }
            // The copy gives the target a buffer of exactly the input's size,
            // so that AddressSanitizer sees any read past its end.
            auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), exact.get());
            std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
            LLVMFuzzerTestOneInput(exact.get(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
