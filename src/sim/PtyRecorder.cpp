/*
 * Plays a recorder behind a pseudo-terminal. The constructor opens a non-blocking master, keeps
 * the slave's path and starts a thread running Serve, which polls the master and, for any read
 * holding the request byte 0x02, writes the answer that AnswerLength and AnswerByte define for the
 * Recorder. HoldBack, HangUpAfter and pacing shape how that answer leaves; the destructor sets
 * stop_, joins the thread and closes the descriptors.
 */
#include "sim/PtyRecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace Sim {

PtyRecorder::PtyRecorder(Recorder recorder, bool paced, unsigned baud)
    : recorder_(std::move(recorder)), paced_(paced), baud_(baud) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The slave can only be opened once grantpt and unlockpt have succeeded.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  slave_ = ::ptsname(master_);
  thread_ = std::thread([this] { Serve(); });
}

PtyRecorder::~PtyRecorder() {
  stop_ = true;
  // Serve and SendAnswer check stop_ on every pass and poll waits at most 20 ms, so the join
  // returns soon.
  thread_.join();
  if (watch_ >= 0) ::close(watch_);
  if (master_ >= 0) ::close(master_);
}

void PtyRecorder::HangUpAfter(std::uint64_t memoryBytes) {
  // Opened only on the first call; later calls keep that descriptor and change only the count.
  if (watch_ < 0) watch_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  hangUpAfter_ = memoryBytes;
}

void PtyRecorder::Serve() {
  std::uint8_t request[256];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    // The 20 ms time-out makes the loop look at stop_ regularly even when nothing is written.
    if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
      // No slave open yet (or between opens): the master reports a hang-up.
      if ((p.revents & POLLHUP) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const ssize_t n = ::read(master_, request, sizeof request);
    if (n <= 0) continue;
    // Bytes without 0x02 are dropped; the thread ends only when SendAnswer reports the line hung
    // up.
    if (std::find(request, request + n, 0x02) != request + n && !SendAnswer()) return;
  }
}

void PtyRecorder::SendNoise(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    // A write that fails, e.g. the non-blocking master being full, drops the rest of the bytes.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// False once the line is hung up.
bool PtyRecorder::SendAnswer() {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t length = AnswerLength(recorder_);
  // The limit counts the acknowledge and size bytes too: HangUpAfter(100) stops after answer byte
  // 102.
  const std::uint64_t end = hangUpAfter_ ? std::min(length, 2 + *hangUpAfter_) : length;
  // Ten bits a byte: at 57600 baud about 174 microseconds.
  const auto byteTime = std::chrono::duration<double>(10.0 / baud_);
  auto start = Clock::now();
  std::vector<std::uint8_t> chunk;
  std::uint64_t sent = 0;
  while (sent < end && !stop_) {
    if (sent == holdAt_ && hold_.count() > 0) {
      std::this_thread::sleep_for(hold_);
      // Moving start by the pause keeps later chunks from rushing out to make up for it.
      start += hold_;
    }
    // Paced, the bytes leave in USB-packet-sized groups, each when its last
    // byte would have crossed the line.
    std::uint64_t upTo = std::min(end, sent + (paced_ ? 64 : 4096));
    // A chunk never crosses holdAt_, so the pause falls exactly before that byte.
    if (sent < holdAt_) upTo = std::min(upTo, holdAt_);
    if (paced_)
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<Clock::duration>(byteTime * static_cast<double>(upTo)));
    chunk.clear();
    for (std::uint64_t i = sent; i < upTo; ++i) chunk.push_back(AnswerByte(recorder_, i));
    std::size_t done = 0;
    while (done < chunk.size() && !stop_) {
      const ssize_t n = ::write(master_, chunk.data() + done, chunk.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        // The master has no room: wait up to 20 ms for it instead of spinning.
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 20);
      }
    }
    sent = upTo;
  }
  // Without a hang-up, or when stopped before the end, the thread goes on serving.
  if (!hangUpAfter_ || sent < end) return true;
  // Let the reader take what was sent (its side's input queue runs empty),
  // then pull the plug.
  const auto giveUp = Clock::now() + std::chrono::seconds(3);
  // The queue must read empty three times in a row, 5 ms apart, before the bytes count as taken;
  // after 3 seconds it hangs up anyway.
  for (int emptyTimes = 0; watch_ >= 0 && emptyTimes < 3 && Clock::now() < giveUp;) {
    int queued = 0;
    if (::ioctl(watch_, FIONREAD, &queued) != 0) break;
    emptyTimes = queued == 0 ? emptyTimes + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (watch_ >= 0) ::close(watch_);
  watch_ = -1;
  ::close(master_);
  master_ = -1;
  return false;
}

}  // namespace Sim
