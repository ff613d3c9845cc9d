#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_str.h"

namespace {

// A fixed text kept out of the binary's plain strings: each character sits in
// a 32-bit cell of its own, shifted by `kShift`.
template <size_t N, uint32_t kShift>
struct ShiftedText {
    uint32_t cells[N - 1];
    static constexpr uint32_t shift = kShift;
};

template <uint32_t kShift, size_t N>
consteval ShiftedText<N, kShift> Shift(const char (&text)[N])
{
    ShiftedText<N, kShift> shifted{};
    // N counts the literal's closing NUL, which gets no cell: a 20-byte literal fills 19 cells.
    for (size_t i = 0; i + 1 < N; i++) {
        shifted.cells[i] = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) + kShift;
    }
    return shifted;
}

constexpr auto kBannerHead = Shift<7>("Copyright (c) 2000-");
constexpr auto kBannerTail = Shift<13>(", Vemo Systems. All rights reserved.");
static_assert(sizeof kBannerHead.cells / sizeof(uint32_t) == 19);
static_assert(sizeof kBannerTail.cells / sizeof(uint32_t) == 36);

template <typename T>
void PrintShifted(const T &text)
{
    for (uint32_t cell : text.cells) {
        putchar(static_cast<int>(cell - T::shift));
    }
}

} // namespace

void VLIBIBuildBannerPrint(const char *szBuildDate)
{
    char date[16];
    snprintf(date, sizeof date, "%s", szBuildDate != nullptr ? szBuildDate : "");
    // In a date laid out as "Mmm dd yyyy" the year follows the last blank. A null or blank-free
    // date prints nothing.
    const char *lastBlank = strrchr(date, ' ');
    if (lastBlank == nullptr) {
        return;
    }
    PrintShifted(kBannerHead);
    printf("%s", lastBlank + 1);
    PrintShifted(kBannerTail);
    putchar('\n');
}

void VLIBCBuildBannerPrint() { VLIBIBuildBannerPrint(__DATE__); }
