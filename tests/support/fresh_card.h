// A fresh card for one test, in the simulated slot: a copy (holes kept) of a pristine
// image that the independent tools laid out once per process and layout. The slot is
// empty again, and the copy gone, when the object goes; the pristine images go when
// the process ends. The one "fresh card per test" fixture of every module's tests.
#pragma once

#include "card_image.h"

#include <filesystem>

namespace corvid::testing {

class FreshCard {
public:
    // A card laid out with these options.
    explicit FreshCard(const CardImageOptions& options = {});
    // A card of `card_bytes` without a partition table.
    static FreshCard blank(uint64_t card_bytes);
    ~FreshCard();
    FreshCard(FreshCard&& other) noexcept;
    FreshCard(const FreshCard&) = delete;
    FreshCard& operator=(const FreshCard&) = delete;
    FreshCard& operator=(FreshCard&&) = delete;

    const std::filesystem::path& image() const { return image_; }

private:
    struct Blank {};
    FreshCard(Blank, uint64_t card_bytes);

    std::filesystem::path image_;
};

} // namespace corvid::testing
