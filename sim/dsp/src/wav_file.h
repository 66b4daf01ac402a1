// 16-bit mono 8 kHz WAV files: reading a whole file, and a writer whose header is rewritten at
// every flush so the file is valid whenever a reader looks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim::dsp {

constexpr int kWavRate = 8000;

// The samples of a PCM WAV file of one channel, 16 bits, 8000 Hz; false with the reason.
bool wavRead(const std::string& path, std::vector<int16_t>* samples, std::string* error);
// The same of a file's bytes; `path` names it in the reason.
bool wavParse(const std::vector<uint8_t>& bytes, const std::string& path, std::vector<int16_t>* samples,
              std::string* error);

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  bool open(const std::string& path, std::string* error);
  bool isOpen() const { return file_ != nullptr; }
  void append(int16_t sample) { pending_.push_back(sample); }
  // Writes what was appended, then the header with the new length.
  void flush();
  void close();

 private:
  FILE* file_ = nullptr;
  uint64_t samples_ = 0;
  std::vector<int16_t> pending_;
};

}  // namespace sim::dsp
