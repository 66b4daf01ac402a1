// The phone as a process: its console, a board reset under the supervisor, and what the flash
// keeps across it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "phone_process.h"
#include "tftpd_server.h"
#include "tone_measure.h"

namespace {

TEST_F(Phone, BoardResetRestartsTheSupervisedPhoneOnTheSameFlash) {
  PhoneProcess phone({"--supervise", "--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("sys_setenv \"TEST_SETTING\", \"kept across the reset\"");
  // Waits for the command's result so that the reset cannot overtake the write.
  ASSERT_TRUE(phone.waitFor("value = 0")) << phone.output();
  phone.send("app_hw_reset");
  ASSERT_TRUE(phone.waitFor("board reset")) << phone.output();
  ASSERT_TRUE(phone.waitFor("boot 2")) << phone.output();
  // Finds the second boot's line, because the earlier waits have moved past the first one.
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("sh_printenv");
  ASSERT_TRUE(phone.waitFor("kept across the reset")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
  // Searches only from the reset onwards, as formatting during the first boot is expected on a new
  // flash.
  EXPECT_EQ(phone.output().find("Formating Flash Disk", phone.output().find("board reset")), std::string::npos)
      << "the second boot must find the file system the first one made";
}

TEST_F(Phone, ConsoleListsTheTasksWithTheirPriorities) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  // In the VxWorks shell, i prints the task list.
  phone.send("i");
  ASSERT_TRUE(phone.waitFor("tKQV_MAIN")) << phone.output();
  std::string out = phone.output();
  for (const char* row : {"tKQV_MAIN", "tKQV_XSPY", "tShell", "tLogTask"})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

// A call-server simulator process beside the phone, logging what it receives; stopped and waited
// for when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& address, const std::string& script = "") {
    log_ = "/tmp/callserver_" + std::to_string(getpid()) + "_" + address + ".log";
    std::vector<std::string> args = {CALLSERVER_PATH, "--listen", address, "--media-port", "off"};
    if (!script.empty()) args.insert(args.end(), {"--script", script});
    pid_ = testsupport::spawnServer(args, -1, log_);
    EXPECT_GT(pid_, 0) << "cannot start " << CALLSERVER_PATH;
  }
  ~ServerProcess() {
    testsupport::stopServer(pid_);
    std::remove(log_.c_str());
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  std::string log() {
    std::string out;
    FILE* f = std::fopen(log_.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  // Waits until the log holds `text` after `from`; answers where it ends, or npos.
  size_t waitFor(const std::string& text, size_t from = 0, int seconds = 30) {
    for (int i = 0; i < seconds * 20; i++) {
      std::string l = log();
      size_t at = l.find(text, from);
      if (at != std::string::npos) return at + text.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string::npos;
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// A call-server script; answers its path.
std::string writeScript(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fputs(text, f);
    std::fclose(f);
  }
  return path;
}

TEST_F(Phone, KeysAndHookReachTheServerThroughThePanel) {
  ServerProcess server(serverIp_);
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  // Registered: the server answered the phone's start and the phone's link tests follow.
  size_t at = server.waitFor("WIDE_LINK_TEST");
  ASSERT_NE(at, std::string::npos) << server.log() << phone.output();
  EXPECT_EQ(panel(sock, "press 5"), "ok\n");
  // Searching from the end of the previous match makes the events count only in the order they
  // were caused.
  at = server.waitFor("event=digit(4) value=5", at);
  EXPECT_NE(at, std::string::npos) << server.log();
  EXPECT_EQ(panel(sock, "hook off"), "ok\n");
  // After a failed wait at is npos, and searching from there could find nothing, so the search
  // starts over and one failure does not cause the next.
  at = server.waitFor("event=hook-off(1)", at == std::string::npos ? 0 : at);
  EXPECT_NE(at, std::string::npos) << server.log();
  EXPECT_EQ(panel(sock, "hook on"), "ok\n");
  EXPECT_NE(server.waitFor("event=hook-on(2)", at == std::string::npos ? 0 : at), std::string::npos) << server.log();
  // Taken after the hook events have been logged, so a repeated digit report sent before them
  // would be in it.
  std::string log = server.log();
  size_t first = log.find("event=digit(4) value=5");
  EXPECT_EQ(log.find("event=digit(4) value=5", first + 1), std::string::npos) << "one report per press\n" << log;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

TEST_F(Phone, TheServersDisplayCommandShowsOnThePhone) {
  ServerProcess server(serverIp_, writeScript(dir_ + "/hello.cs", "expect -t 40 WIDE_LINK_TEST\ntext 0 0 HELLO\nwait 20\n"));
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  ASSERT_NE(server.waitFor("WIDE_LINK_TEST"), std::string::npos) << server.log() << phone.output();
  EXPECT_EQ(panel(sock, "wait 10 HELLO"), "ok\n") << server.log();
  std::string display = panel(sock, "display");
  EXPECT_EQ(display.rfind("1 HELLO", 0), 0u) << display;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

// The server switches a lamp on, off and on again: the panel never reads the lamp as a rhythm.
TEST_F(Phone, ALampSwitchedByTheServerReadsSteady) {
  ServerProcess server(serverIp_, writeScript(dir_ + "/lamps.cs",
                                              "expect -t 40 WIDE_LINK_TEST\nled 3 1 on\nwait 1\nled 3 1 off\n"
                                              "wait 0.5\nled 3 1 on\necho done\nwait 5\n"));
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  ASSERT_NE(server.waitFor("WIDE_LINK_TEST"), std::string::npos) << server.log() << phone.output();
  std::vector<std::string> seen;
  for (int i = 0; i < 400 && server.log().find("done") == std::string::npos; i++) {
    std::string lamps = panel(sock, "lamps");
    if (seen.empty() || seen.back() != lamps) seen.push_back(lamps);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // From the last "on" for half a second.
  for (int i = 0; i < 50; i++) {
    std::string lamps = panel(sock, "lamps");
    if (seen.empty() || seen.back() != lamps) seen.push_back(lamps);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string all;
  for (const std::string& s : seen) all += "[" + s + "]";
  EXPECT_EQ(all.find("ring"), std::string::npos) << all;
  EXPECT_EQ(seen.back(), "3 on 1\nok\n") << all;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

// The stand-in DSP's log since the last look, from the phone's console.
std::string dspLog(PhoneProcess& phone) {
  size_t from = phone.output().size();
  phone.send("simDspLog");
  EXPECT_TRUE(phone.waitFor("[DSP] end of log")) << phone.output();
  std::string out = phone.output();
  return out.substr(from);
}

// The first line of the log that the DSP answered with an error, or empty.
std::string refused(const std::string& log) {
  for (size_t at = log.find(" err="); at != std::string::npos; at = log.find(" err=", at + 1)) {
    const char next = at + 6 < log.size() ? log[at + 6] : '\n';
    if (log.compare(at, 6, " err=0") != 0 || (next != ' ' && next != '\n')) {
      size_t begin = log.rfind('\n', at);
      return log.substr(begin == std::string::npos ? 0 : begin + 1, log.find('\n', at) - begin);
    }
  }
  return "";
}

// A volume command of the call server and hook changes at the panel reach the DSP as the messages
// they map to, each taken by the DSP without an error.
TEST_F(Phone, AVolumeCommandAndHookChangesReachTheDsp) {
  ServerProcess server(serverIp_, writeScript(dir_ + "/volume.cs",
                                              "expect -t 40 WIDE_LINK_TEST\nwait 1\nvolume handset 5\n"
                                              "echo sent\nwait 30\n"));
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  ASSERT_NE(server.waitFor("WIDE_LINK_TEST"), std::string::npos) << server.log() << phone.output();
  std::string start = dspLog(phone);
  EXPECT_NE(start.find("[DSP] open_channel ch=0 err=0"), std::string::npos) << start;
  // The first path, the speaker's, with the volume defaults: transmit step 4, speaker receive 7.
  EXPECT_NE(start.find("[DSP] gain_control ch=0 err=0 000f 0000 fffb 004b fffa"), std::string::npos) << start;
  EXPECT_EQ(refused(start), "");
  ASSERT_NE(server.waitFor("sent"), std::string::npos) << server.log();
  // Handset receive step 5 on the handset tables, the far end PSTN and transmit step 4.
  const std::string gains = "[DSP] gain_control ch=0 err=0 000f 0000 0000 0042 fffd";
  struct Step {
    const char* what;
    const char* panel;  // a panel command, or null for the server's volume command above
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {"volume handset 5", nullptr,
       {"[DSP] ipp_mode_control ch=0 err=0 0001 0001\n[DSP] ec_config ch=0 err=0 0002 214e", gains,
        "[DSP] ipp_mode_control ch=0 err=0 0001 0002\n"}},
      {"hook off", "hook off",
       {"[DSP] ipp_mode_control ch=0 err=0 0001 0001\n[DSP] ec_config ch=0 err=0 0002 3fff 0014",
        "[DSP] analog_codec_config ch=0 err=0 0003 1101 0a00\n", gains, "[DSP] equalizer_config ch=0 err=0 0003"}},
      {"hook on", "hook on",
       {"[DSP] tone_off ch=0 err=0 1001\n", "[DSP] ec_config ch=0 err=0 0002 3fff 00c8",
        "[DSP] analog_codec_config ch=0 err=0 0003 4404 0822\n"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.panel) {
      EXPECT_EQ(panel(sock, s.panel), "ok\n");
    }
    std::string log;
    // The keyphone task applies the path after the hook report (on hook: after a pause).
    for (int i = 0; i < 100; i++) {
      log += dspLog(phone);
      if (log.find(s.lines.back()) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const std::string& line : s.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(refused(log), "");
  }
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

TEST_F(Phone, AStoppedWatchdogFeedResetsTheBoard) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("Reset_by_EXWatchdog");
  ASSERT_TRUE(phone.waitFor("external watchdog")) << phone.output();
  // Without --supervise a reset ends the process. Code 3 tells this reset from the 4 that
  // sysToMonitor gives.
  EXPECT_EQ(phone.exitCode(), 3) << phone.output();
}

}  // namespace

// An integer given for a text or pointer parameter at the console is refused unless it points
// into the phone's own memory; the phone goes on.
TEST_F(Phone, IntegersForTextParametersAreRefusedAtTheConsole) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  const char* lines[] = {
      "sys_setenv 1,2",      "lkup 1",          "ffs_cwd 1",         "dbgcmd 1",
      "ifShow 1",            "bootParamsShow 1", "sys_unsetenv 1",    "han_display 1",
      "KPLCD_Display 1",     "ppp_set_ifName 1", "lcd_get_str_length 1, 4", "cm_check_message 1, 0",
      "hwu_set_mac_address 1", "parse_ip_addr 1", "sendSyslog 1, 2",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    phone.send(line);
    std::string name(line, std::strcspn(line, " "));
    EXPECT_TRUE(phone.waitFor(name + ": argument 1 (0x1) is not readable memory, refused")) << phone.output();
  }
  phone.send("sys_setenv \"TEST_SETTING\", 2");
  EXPECT_TRUE(phone.waitFor("sys_setenv: argument 2 (0x2) is not readable memory, refused")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

// A NUL byte in a console line ends its text; the line feed after it still ends the line.
TEST_F(Phone, ANulByteDoesNotGlueTwoConsoleLines) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send(std::string("i\0junk", 6));
  ASSERT_TRUE(phone.waitFor("tKQV_MAIN")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
  EXPECT_EQ(phone.output().find("undefined symbol"), std::string::npos) << phone.output();
}

// ---- Firmware upgrade over TFTP -----------------------------------------------------------------

static std::vector<char> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Phone, DlTftpWritesTheOtherImageAndTheSupervisedPhoneStartsIt) {
  testsupport::TftpdServer tftpd(serverIp_);
  ASSERT_TRUE(tftpd.ok()) << tftpd.error();
  std::string program = dir_ + "/program.bin", image = tftpd.root() + "/fw/app.img";
  {
    std::ofstream p(program, std::ios::binary);
    for (int i = 0; i < 40000; i++) p.put(static_cast<char>(i * 31 + (i >> 7)));
  }
  ASSERT_EQ(mkdir((tftpd.root() + "/fw").c_str(), 0755), 0);
  ASSERT_EQ(std::system((std::string(MKIMAGE_PATH) + " --version 0123 --date 2026/04/01 " + program + " " + image).c_str()), 0);
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);

  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--supervise", "--flash", flash_, "--tftp-port", std::to_string(tftpd.port()), "--panel", sock});
  ASSERT_TRUE(phone.waitFor("boot: no bootable image")) << phone.output();
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("sys_setenv \"IMAGE_INDEX\", \"1\"");
  ASSERT_TRUE(phone.waitFor("value = 0")) << phone.output();

  // A file the server does not have: its text on the console and the display, nothing written.
  phone.send("dbgcmd \"dl tftp 1 " + serverIp_ + " fw/missing.img\"");
  ASSERT_TRUE(phone.waitFor("[UPGRADE]Upgrade fail: FILE NOT FOUND")) << phone.output();
  EXPECT_EQ(panel(sock, "wait 10 FILE NOT FOUND"), "ok\n");

  phone.send("dbgcmd \"dl tftp 1 " + serverIp_ + " fw/app.img\"");
  ASSERT_TRUE(phone.waitFor("Application(IMAGE 2) image upgrade done.", 60)) << phone.output();
  ASSERT_TRUE(phone.waitFor("[UPGRADE]Reboot... for Restart!")) << phone.output();
  ASSERT_TRUE(phone.waitFor("boot: IMG2 version 0123")) << phone.output();
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("sh_printenv");
  ASSERT_TRUE(phone.waitFor("IMAGE_INDEX  \t2")) << phone.output();
  ASSERT_TRUE(phone.waitFor("value = ")) << phone.output();

  phone.send("sysToMonitor");
  EXPECT_EQ(phone.exitCode(), 4);
  // IMG2 holds the file's code: everything after the prefix and the header.
  auto file = readFile(image), flash = readFile(flash_);
  ASSERT_GT(file.size(), 61u);
  const size_t img2 = 0x1C0000;
  ASSERT_GE(flash.size(), img2 + file.size());
  EXPECT_TRUE(std::equal(file.begin() + 61, file.end(), flash.begin() + img2));
}

TEST_F(Phone, AnUpgradeOrderedByTheCallServerRunsTheDescriptionFiles) {
  testsupport::TftpdServer tftpd(serverIp_);
  ASSERT_TRUE(tftpd.ok()) << tftpd.error();
  tftpd.put("loadrun.ini", std::string("[ZVH86XX]=proj\n"));
  tftpd.put("proj/zvhpath.ini", std::string("[COMPANY]=acme\n[ZVH8630B]=model\n"));
  tftpd.put("proj/model/zvhfile.ini", std::string("[PROGRAM]=MAINAPP\n[MAINAPP]=app.img\n"));
  std::string program = dir_ + "/program.bin", image = tftpd.root() + "/proj/model/app.img";
  {
    std::ofstream p(program, std::ios::binary);
    for (int i = 0; i < 20000; i++) p.put(static_cast<char>(i * 17));
  }
  ASSERT_EQ(std::system((std::string(MKIMAGE_PATH) + " --version 0300 " + program + " " + image).c_str()), 0);
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);
  ServerProcess server(serverIp_, writeScript(dir_ + "/upgrade.cs", ("upgrade " + serverIp_ + "\nwait 90\n").c_str()));
  PhoneProcess phone({"--supervise", "--flash", flash_, "--tftp-port", std::to_string(tftpd.port())});
  ASSERT_TRUE(phone.waitFor("Main Upgrading Server : " + serverIp_ + "\nImage Name : proj/model/app.img", 60))
      << phone.output() << server.log();
  ASSERT_TRUE(phone.waitFor("boot: IMG2 version 0300", 30)) << phone.output();
  phone.send("sysToMonitor");
  EXPECT_EQ(phone.exitCode(), 4);
}

// The samples of a 16-bit mono WAV file as far as its header counts them (the phone rewrites the
// header as it records).
static std::vector<int16_t> readWav(const std::string& path) {
  std::vector<char> b = readFile(path);
  std::vector<int16_t> s;
  auto u32 = [&](size_t at) {
    return at + 4 <= b.size() ? uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
                                    uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24
                              : 0;
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return s;
  for (size_t at = 12; at + 8 <= b.size(); at += 8 + u32(at + 4)) {
    if (std::memcmp(b.data() + at, "data", 4) != 0) continue;
    const size_t n = std::min<size_t>(u32(at + 4), b.size() - at - 8) / 2;
    for (size_t i = 0; i < n; i++)
      s.push_back(static_cast<int16_t>(uint8_t(b[at + 8 + 2 * i]) | uint8_t(b[at + 9 + 2 * i]) << 8));
    break;
  }
  return s;
}

// What sounded: the stretches of sound with the frequency that leads each, and the silences.
struct Heard {
  bool on;
  int ms;
  int hz;  // of the strongest candidate over the stretch's first 60 ms; 0 for silence
  double amplitude;
};
static std::vector<Heard> listen(const std::vector<int16_t>& s, std::initializer_list<int> candidates) {
  std::vector<Heard> out;
  for (const tone::Stretch& st : tone::stretches(s)) {
    Heard h{st.on, st.ms, 0, 0};
    if (st.on)
      for (int hz : candidates) {
        const double a = tone::amplitude(s, st.from, static_cast<size_t>(std::min(st.ms, 60)) * 8, hz);
        if (a > h.amplitude) h = {true, st.ms, hz, a};
      }
    out.push_back(h);
  }
  return out;
}

// The call server's tone, beep and ring commands sound on the phone's speaker output with their
// frequencies, levels and cadences, and the ring lamp follows the ring's cadence on the panel.
TEST_F(Phone, TheServersTonesBeepsAndRingsSoundOnTheSpeaker) {
  ServerProcess server(serverIp_, writeScript(dir_ + "/sound.cs",
                                              "expect -t 40 WIDE_LINK_TEST\nwait 1\n"
                                              "tone 19\nwait 1.3\ntone off\nwait 1\n"  // row 3: 100 ms on and off
                                              "beep 2\nwait 1.5\n"                     // three beeps
                                              "ring 1\nringled on 1\necho ringing\nwait 7.5\n"  // 1 s on, 2 s off
                                              "ring off\nringled off\necho done\nwait 30\n"));
  const std::string sock = dir_ + "/panel", wav = dir_ + "/speaker.wav";
  PhoneProcess phone({"--flash", flash_, "--panel", sock, "--speaker", wav});
  ASSERT_NE(server.waitFor("ringing", 0, 60), std::string::npos) << server.log() << phone.output();
  // The ring lamp: on and off in the cadence's steps, then read as a ring.
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<bool, Clock::time_point>> lamp;
  bool ringing = false;
  for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && !ringing;) {
    const std::string lamps = panel(sock, "lamps");
    ringing = lamps.find("94 ring 1") != std::string::npos;
    const bool lit = lamps.find("94 on 1") != std::string::npos;
    if (!ringing && (lamp.empty() || lamp.back().first != lit)) lamp.push_back({lit, Clock::now()});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ringing) << "the panel never read the ring lamp as a ring";
  std::vector<int> steps;
  for (size_t i = 1; i + 1 < lamp.size(); i++)
    steps.push_back(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(lamp[i + 1].second - lamp[i].second).count()));
  ASSERT_GE(steps.size(), 2u) << "lamp steps";
  EXPECT_NEAR(steps[0], lamp[1].first ? 1000 : 2000, 60);
  EXPECT_NEAR(steps[1], lamp[1].first ? 2000 : 1000, 60);
  ASSERT_NE(server.waitFor("done", 0, 20), std::string::npos) << server.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last flush

  const std::vector<Heard> heard = listen(readWav(wav), {350, 440, 1000, 300, 600});
  std::vector<Heard> tone, beep, ring;
  for (size_t i = 0; i < heard.size(); i++) {
    if (!heard[i].on) continue;
    auto& group = heard[i].hz == 1000 ? beep : heard[i].hz == 300 || heard[i].hz == 600 ? ring : tone;
    group.push_back(heard[i]);
    if (i + 1 < heard.size()) group.push_back(heard[i + 1]);  // the silence after it
  }
  std::string all;
  for (const Heard& h : heard) all += (h.on ? "on " : "off ") + std::to_string(h.ms) + "@" + std::to_string(h.hz) + " ";
  // The tone: both frequencies at the speaker's tone level, 100 ms on and off.
  ASSERT_GE(tone.size(), 10u) << all;
  for (size_t i = 0; i + 2 < tone.size(); i++) EXPECT_NEAR(tone[i].ms, 100, 12) << i << ": " << all;
  EXPECT_NEAR(tone[0].amplitude, 2920, 300) << all;
  // The beeps: three of 100 ms at 1000 Hz.
  ASSERT_EQ(beep.size(), 6u) << all;
  for (size_t i = 0; i < 5; i++) EXPECT_NEAR(beep[i].ms, 100, 5) << i << ": " << all;
  EXPECT_NEAR(beep[0].amplitude, 6000, 600) << all;
  // The ring: eight warbles of 300 and 600 Hz (65 ms each) in the second on, then silence to the
  // cycle's end at 3 s.
  ASSERT_GE(ring.size(), 4u) << all;
  EXPECT_NEAR(ring[0].ms, 1040, 10) << all;
  EXPECT_EQ(ring[0].hz, 300) << all;
  EXPECT_NEAR(ring[0].amplitude, 16422, 1700) << all;
  EXPECT_NEAR(ring[1].ms, 1960, 20) << all;
  EXPECT_NEAR(ring[2].ms, 1040, 10) << all;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}
