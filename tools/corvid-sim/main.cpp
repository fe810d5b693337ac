#include "corvid_sim_cli.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return corvid_sim_cli::run(arguments, std::cout, std::cerr);
}
