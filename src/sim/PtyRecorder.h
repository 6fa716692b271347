#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "sim/SimulatedDriver.h"

namespace Sim {

// A recorder at the far end of a pseudo-terminal: it answers the memory
// request on the master side, so a serial backend can talk to it through
// the slave as through /dev/ttyUSB0.
class PtyRecorder {
 public:
  // paced: bytes leave at 10 bits each at the baud rate.
  PtyRecorder(Recorder recorder, bool paced, unsigned baud = 57600);
  ~PtyRecorder();
  PtyRecorder(const PtyRecorder&) = delete;
  PtyRecorder& operator=(const PtyRecorder&) = delete;

  const std::string& SlavePath() const { return slave_; }
  // Hangs up (as an unplugged device does) once this many memory bytes
  // have been sent and taken. Before the port is opened: the recorder's own
  // look at what is left to take opens the line now, as nobody may once the
  // backend holds it.
  void HangUpAfter(std::uint64_t memoryBytes);
  // Holds the answer back this long before its byte at this offset (0 the
  // acknowledge, 2 the first memory byte), as a stalled delivery does.
  void HoldBack(std::uint64_t answerOffset, std::chrono::milliseconds pause) {
    holdAt_ = answerOffset;
    hold_ = pause;
  }
  // Puts bytes on the line now, unasked: noise, or the tail of an answer.
  void SendNoise(const std::vector<std::uint8_t>& bytes);

 private:
  void Serve();
  bool SendAnswer();

  Recorder recorder_;
  bool paced_;
  unsigned baud_;
  int master_ = -1;
  std::string slave_;
  int watch_ = -1;  // the line as the reader sees it, for its input queue
  std::optional<std::uint64_t> hangUpAfter_;
  std::uint64_t holdAt_ = 0;
  std::chrono::milliseconds hold_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace Sim
