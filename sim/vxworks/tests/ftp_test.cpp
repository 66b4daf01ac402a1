// The platform's FTP client against vsftpd on loopback: download, listing (the size query of the
// console helpers), upload, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ftpLib.h"
#include "simTftp.h"
#include "vsftpd_server.h"

namespace {

// Reads until the peer closes the connection. A read error ends the loop in the same way, so it
// shows up only as missing bytes in the caller's comparison.
std::string readAll(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

class FtpTest : public ::testing::Test {
 protected:
  // The default port is shared by the whole process, so it is pointed at this test's server here
  // and put back in TearDown.
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    sim::ftp::setDefaultPort(server.port());
  }
  void TearDown() override { sim::ftp::setDefaultPort(sim::ftp::kStandardPort); }
  // Creates at most one directory level, as mkdir is not recursive: "images/app.img" makes
  // "images" first. The mkdir result is ignored, and the temporary stream closes at the end of its
  // statement, so the bytes are written out before a transfer starts.
  void put(const std::string& rel, const std::string& bytes) {
    size_t slash = rel.rfind('/');
    if (slash != std::string::npos) mkdir((server.root() + "/" + rel.substr(0, slash)).c_str(), 0755);
    std::ofstream(server.root() + "/" + rel, std::ios::binary) << bytes;
  }
  // A transfer's data and the reply that ends it.
  std::string fetch(const char* cmd, const char* dir, const char* file, int* endClass) {
    int ctrl = -1, data = -1;
    *endClass = ERROR;
    if (ftpXfer("127.0.0.1", "anonymous", "", "", cmd, dir, file, &ctrl, &data) != OK) return "<refused>";
    // The data must be drained first: the server sends its closing reply only once the transfer is
    // over.
    std::string out = readAll(data);
    close(data);
    *endClass = ftpReplyGet(ctrl, TRUE);
    ftpCommand(ctrl, "QUIT");
    close(ctrl);
    return out;
  }
  testsupport::VsftpdServer server;
};

TEST_F(FtpTest, DownloadsAFileFromADirectory) {
  std::string bytes(70000, '\0');
  // Multiplying by 7 steps through all 256 byte values (i = 38 gives 266, stored as 10, a line
  // feed), so a text-mode conversion would change the result.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7);
  put("images/app.img", bytes);
  int end = 0;
  EXPECT_EQ(fetch("RETR %s", "images", "app.img", &end), bytes);
  EXPECT_EQ(end, FTP_COMPLETE);
}

TEST_F(FtpTest, ListingGivesTheSizeInItsFifthField) {
  put("images/app.img", std::string(1234, 'x'));
  int end = 0;
  std::istringstream listing(fetch("LIST %s", "", "images", &end));
  EXPECT_EQ(end, FTP_COMPLETE);
  std::string line, size;
  while (std::getline(listing, line)) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // A long-format line has nine words: mode, links, owner, group, size, three for the date,
    // name. Without a match, size stays empty and the check fails.
    if (w.size() >= 9 && w.back() == "app.img") size = w[4];
  }
  EXPECT_EQ(size, "1234");
}

TEST_F(FtpTest, UploadsAFile) {
  int ctrl = -1, data = -1;
  ASSERT_EQ(ftpXfer("127.0.0.1", "anonymous", "", "", "STOR %s", "", "dump.bin", &ctrl, &data), OK);
  std::string bytes(5000, 'd');
  ASSERT_EQ(write(data, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Closing the data connection marks the end of the uploaded file; waiting for the reply before
  // that would stall.
  close(data);
  EXPECT_EQ(ftpReplyGet(ctrl, TRUE), FTP_COMPLETE);
  EXPECT_EQ(ftpCommand(ctrl, "QUIT"), FTP_COMPLETE);
  close(ctrl);
  std::ifstream f(server.root() + "/dump.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), bytes);
}

TEST_F(FtpTest, Refusals) {
  int ctrl = -1, data = -1;
  EXPECT_EQ(ftpXfer("127.0.0.1", "anonymous", "", "", "RETR %s", "", "missing.img", &ctrl, &data), ERROR);
  EXPECT_EQ(ftpXfer("127.0.0.1", "bob", "pw", "", "RETR %s", "", "a", &ctrl, &data), ERROR);  // anonymous only
  EXPECT_EQ(ftpXfer("127.0.0.1", "anonymous", "", "", "RETR %s", "nowhere", "a", &ctrl, &data), ERROR);
  EXPECT_EQ(ftpHookup("192.0.2.1"), ERROR);  // off the loop network
  EXPECT_EQ(ftpHookup("not-an-address"), ERROR);
}

}  // namespace
