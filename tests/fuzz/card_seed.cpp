// Turns a card image into the fatfs fuzz target's input form: the sector count,
// then (sector number, 512 bytes) for every sector that is not all zero.
//   card_seed IMAGE OUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if(argc != 3) {
        fprintf(stderr, "usage: card_seed IMAGE OUT\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(!in.good() && !in.eof()) return 1;
    std::ofstream out(argv[2], std::ios::binary);
    const uint32_t sectors = static_cast<uint32_t>(image.size() / 512);
    out.write(reinterpret_cast<const char*>(&sectors), 4);
    for(uint32_t s = 0; s < sectors; ++s) {
        const char* sector = &image[static_cast<size_t>(s) * 512];
        bool zero = true;
        for(int i = 0; i < 512 && zero; ++i) zero = sector[i] == 0;
        if(zero) continue;
        out.write(reinterpret_cast<const char*>(&s), 4);
        out.write(sector, 512);
    }
    return out.good() ? 0 : 1;
}
