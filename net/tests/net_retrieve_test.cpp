// Image retrieval over the network: TFTP from tftpd-hpa and the console's FTP retrieval from
// vsftpd, both on loopback; every call runs in a task, since the transfers block.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bootEnv.h"
#include "netutil.h"
#include "simKernel.h"
#include "simTftp.h"
#include "socBoard.h"
#include "storageSeams.h"
#include "temp_dir.h"
#include "flashMgr.h"
#include "tftpd_server.h"
#include "vsftpd_server.h"

namespace {

std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 13 + 1);
  return v;
}

class Retrieve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    sim::kernelStart({.manualClock = true});
    std::string error;
    ASSERT_TRUE(sim::soc::boardPowerOn({dir_ + "/flash.img", false}, &error)) << error;
    sim::runInTask([] {
      storage_reset_ram();
      sys_initenv();
      FormatEnv();
      sys_setenv("IPA_SVR", "127.0.0.1");
    });
  }
  void TearDown() override {
    sim::runInTask([this] { hwu_free(record_.data); });
    sim::soc::boardPowerOff();
    sim::kernelStop();
    sim::tftp::setDefaultPort(sim::tftp::kStandardPort);
    sim::ftp::setDefaultPort(sim::ftp::kStandardPort);
  }
  void setenv(const char* k, const char* v) {
    sim::runInTask([&] { v ? sys_setenv(k, v) : sys_unsetenv(k); });
  }
  int retrieve(UINT32 method, const char* name) {
    int r = -1;
    sim::runInTask([&] { r = method == 0 ? hwu_retrieve_ftp_image(&record_, name) : hwu_retrieve_image(method, &record_, name); });
    return r;
  }
  std::vector<uint8_t> got() const { return std::vector<uint8_t>(record_.data, record_.data + record_.size); }
  TempDir tmp_{"net_retrieve"};
  std::string dir_;
  ImageRetrieval record_{};
};

TEST_F(Retrieve, TftpFetchesTheNamedFileFromTheUpgradeServer) {
  testsupport::TftpdServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  sim::tftp::setDefaultPort(server.port());
  auto image = bytes(3000);
  server.put("dsp/image.bin", image);
  server.put("plain.bin", image);
  ASSERT_EQ(retrieve(HWU_RETRIEVE_TFTP, "dsp/image.bin"), 1);
  EXPECT_EQ(got(), image);
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "dsp/missing.bin"), 0);  // the server's error text
  EXPECT_EQ(record_.data, nullptr);
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "plain.bin"), 0);  // a bare name needs FTP_SERVER_DIR
  setenv("FTP_SERVER_DIR", "/");
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "plain.bin"), 1);
  setenv("IPA_SVR", nullptr);
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "dsp/image.bin"), 0);
}

TEST_F(Retrieve, FtpTakesTheSizeFromTheListingThenTheFile) {
  testsupport::VsftpdServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  sim::ftp::setDefaultPort(server.port());
  mkdir((server.root() + "/images").c_str(), 0755);
  auto image = bytes(5000);
  std::ofstream(server.root() + "/images/dsp.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  setenv("FTP_SERVER_USER", "anonymous");
  setenv("FTP_SERVER_PASS", "");
  ASSERT_EQ(retrieve(0, "images/dsp.bin"), 1);
  EXPECT_EQ(got(), image);
  // No such file, a bare name without FTP_SERVER_DIR, no such directory.
  for (const char* path : {"images/missing.bin", "dsp.bin", "nowhere/dsp.bin"}) EXPECT_EQ(retrieve(0, path), 0) << path;
  setenv("FTP_SERVER_DIR", "images");
  EXPECT_EQ(retrieve(0, "dsp.bin"), 1);
  setenv("FTP_SERVER_USER", nullptr);
  EXPECT_EQ(retrieve(0, "images/dsp.bin"), 0);
}

}  // namespace
