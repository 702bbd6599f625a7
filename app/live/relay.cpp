// A program change chooses the tuning; the engine does the rest.
#include "relay.h"

#include <utility>

namespace wirrow::live {

Relay::Relay(const retune::Settings& settings, std::vector<tuningfiles::KeyTable> tunings,
             int select_channel)
    : engine_(settings, tunings.at(0)), tunings_(std::move(tunings)),
      select_channel_(select_channel), count_(tunings_.size()) {}

void Relay::replace(std::vector<tuningfiles::KeyTable> tunings) {
  if (tunings.empty())
    return;
  // The audio thread reads count_ while the list changes: it only ever
  // compares a program number with it, and a number between the old and
  // the new size is either taken (then clamped below) or ignored.
  tunings_ = std::move(tunings);
  std::size_t c = chosen_.load(std::memory_order_acquire);
  if (c >= tunings_.size()) {
    c = 0;
    chosen_.store(0, std::memory_order_release);
  }
  count_.store(tunings_.size(), std::memory_order_release);
  engine_.publish(tunings_[c]);
  published_ = c;
}

bool Relay::update() {
  const std::size_t c = chosen_.load(std::memory_order_acquire);
  bool published = false;
  if (c != published_ && c < tunings_.size()) {
    engine_.publish(tunings_[c]);
    published_ = c;
    published = true;
  } else {
    engine_.collect();
  }
  return published;
}

std::size_t Relay::process(std::int64_t time, std::span<const unsigned char> event,
                           std::span<retune::Message> out) {
  if (select_channel_ >= 0 && event.size() >= 2 && event[0] == (0xC0 | select_channel_)) {
    const std::size_t n = event[1];
    if (n < count_.load(std::memory_order_acquire))
      chosen_.store(n, std::memory_order_release);
    return 0;
  }
  return engine_.process(time, event, out);
}

} // namespace wirrow::live
