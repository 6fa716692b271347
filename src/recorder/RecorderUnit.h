#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recorder/RecorderWindow.h"

namespace RecorderUnit {

// The copy of the recorder's memory: empty, or 4096 * 2^k - 1 bytes with
// 0xFF wherever nothing arrived.
extern std::vector<std::uint8_t> MemoryImage;

constexpr std::uint8_t ReadRequest = 0x02;
constexpr std::uint8_t ReadAcknowledge = 0x03;
// 4096 * 2^19 - 1 is the largest size a signed 32-bit progress bar holds.
constexpr std::uint8_t LargestSizeExponent = 19;

extern const char* const NotFoundText;
extern const char* const DriverMissingText;
// A third line for the not-found box, saying why no recorder could be seen
// (the vendor's library missing where it is the only way); empty for none.
// Set by the program entry.
extern std::string NotFoundNote;
extern const char* const NoAnswerText;
extern const char* const BadSizeText;
// The warning after a download that ended before the memory was whole.
std::string StoppedText(std::uint32_t received, std::uint32_t size);

void SearchCommand(Ui::MessageBoxes& form);
// What a download brought once it ended: the bytes that came of the size
// the recorder gave.
using DownloadEnded = std::function<void(std::uint32_t received, std::uint32_t size)>;
// `ended` is told as soon as the image is what this download leaves, before
// any box about it: whole, stopped part-way or by the window's close.
void ReadCommand(Ui::RecorderWindow& form, const DownloadEnded& ended = {});

// True while ReadCommand runs; the window refuses other commands then.
bool DownloadRunning();
// Asked by the window's close while a download runs: the download ends
// before its next driver call.
void RequestStop();
// Asked where the program may be ended as soon as the window answers (the
// session ends): the download stops, and `ended` is told before this returns.
void StopNow();

// The pause between two reads; the fuzzer replaces it.
extern void (*Sleep1ms)();

void ResetState();

}  // namespace RecorderUnit
