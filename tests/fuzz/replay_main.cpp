// Runs a fuzz target over saved inputs, for compilers and trees without
// libFuzzer: every file named, and every file in every folder named (in name
// order), goes through LLVMFuzzerTestOneInput once. A target that finds a
// fault aborts, so the test fails and names the input it was working on.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if(LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<fs::path> inputs;
    for(int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if(fs::is_directory(arg)) {
            for(const auto& entry : fs::directory_iterator(arg)) {
                if(entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else if(fs::is_regular_file(arg)) {
            inputs.push_back(arg);
        } else {
            fprintf(stderr, "no input at %s\n", argv[i]);
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if(inputs.empty()) {
        fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for(const fs::path& input : inputs) {
        fprintf(stderr, "replaying %s\n", input.c_str());
        std::ifstream file(input, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
