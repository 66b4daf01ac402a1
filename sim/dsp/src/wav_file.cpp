/*
 * Reads and writes WAV files through byte buffers with the little-endian helpers. wavRead loads a
 * whole file and hands it to wavParse, which walks the chunks until it reaches the samples.
 * WavWriter collects samples in memory; flush puts them behind those already in the file and
 * rewrites the header with the new total, and open and close both go through flush.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "byte_order.h"

namespace sim::dsp {

namespace {

constexpr size_t kHeaderBytes = 44;

void header(uint8_t* h, uint64_t samples) {
  const uint32_t data = static_cast<uint32_t>(samples * 2 > 0xFFFFFFF0u ? 0xFFFFFFF0u : samples * 2);
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 36: 100 samples give 200 data bytes and
  // 236 here.
  put_le32(h + 4, 36 + data);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);  // PCM
  put_le16(h + 22, 1);  // mono
  put_le32(h + 24, kWavRate);
  put_le32(h + 28, kWavRate * 2);
  put_le16(h + 32, 2);
  put_le16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, data);
}

}  // namespace

bool wavRead(const std::string& path, std::vector<int16_t>* samples, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return wavParse(b, path, samples, error);
}

bool wavParse(const std::vector<uint8_t>& b, const std::string& path, std::vector<int16_t>* samples, std::string* error) {
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a WAV file";
    return false;
  }
  bool format = false;
  for (size_t at = 12; b.size() - at >= 8;) {
    const uint32_t size = le32(b.data() + at + 4);
    const uint8_t* body = b.data() + at + 8;
    const size_t left = b.size() - at - 8;
    if (memcmp(b.data() + at, "fmt ", 4) == 0) {
      if (size < 16 || left < 16) break;
      if (le16(body) != 1 || le16(body + 2) != 1 || le32(body + 4) != kWavRate || le16(body + 14) != 16) {
        *error = path + " is not 16-bit mono 8 kHz PCM";
        return false;
      }
      format = true;
    } else if (memcmp(b.data() + at, "data", 4) == 0) {
      if (!format) break;
      // A chunk that claims more than the file holds gives what is there, and an odd last byte is
      // dropped: 7 bytes make 3 samples.
      const size_t bytes = size < left ? size : left;
      samples->clear();
      for (size_t i = 0; i + 1 < bytes; i += 2) samples->push_back(static_cast<int16_t>(le16(body + i)));
      if (samples->empty()) {
        *error = path + " holds no samples";
        return false;
      }
      return true;
    }
    if (size > left) break;
    at += 8 + size + (size & 1);
  }
  *error = path + " has no 16-bit mono 8 kHz PCM data";
  return false;
}

bool WavWriter::open(const std::string& path, std::string* error) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot write " + path;
    return false;
  }
  samples_ = 0;
  // With nothing pending this writes a header for 0 samples, so the file is valid from the start.
  flush();
  return true;
}

void WavWriter::flush() {
  if (!file_) return;
  std::vector<uint8_t> bytes(pending_.size() * 2);
  for (size_t i = 0; i < pending_.size(); ++i) put_le16(&bytes[2 * i], static_cast<uint16_t>(pending_[i]));
  // Seeking is needed each time because the last flush left the position after the header. With
  // 800 samples written, the next go to 44 + 1600 = 1644.
  std::fseek(file_, static_cast<long>(kHeaderBytes + samples_ * 2), SEEK_SET);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
  samples_ += pending_.size();
  pending_.clear();
  uint8_t h[kHeaderBytes];
  header(h, samples_);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fflush(file_);
}

void WavWriter::close() {
  if (!file_) return;
  flush();
  std::fclose(file_);
  // A null file_ makes a second close, such as the destructor's, do nothing.
  file_ = nullptr;
}

}  // namespace sim::dsp
