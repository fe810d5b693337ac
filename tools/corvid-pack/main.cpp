#include "corvid_pack_cli.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return corvid_pack::run(arguments, std::cout, std::cerr);
}
