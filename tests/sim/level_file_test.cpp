/*
 * Checks how SpringSystem writes level.txt and reads level files back, including what happens when
 * either goes wrong. The fixture moves the process into a new temporary directory, so relative
 * names such as level.txt belong to one test, and its load and save helpers return what was
 * printed. Tests then compare the file's bytes, the system and the messages. Two rules run through
 * them: a refused file leaves the system as it was, and a failed save leaves the earlier level in
 * place. Cases that could hang, be killed or use much memory go through runBounded, which reports
 * how the run ended and its peak memory.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "app/world_shell.h"
#include "sim_fixture.h"
#include "tests/bounded_run.h"

// Each test runs in a fresh temporary working directory.
class LevelFileTest : public SimTest {
 protected:
  // The working directory is remembered before it is changed, because TearDown has to go back
  // there. A failed ASSERT returns from SetUp at once, so the later steps can rely on the earlier
  // ones.
  void SetUp() override {
    SimTest::SetUp();
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kelvane-level-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  // The process leaves the directory before deleting it; otherwise its working directory would no
  // longer exist and getcwd would fail in the next SetUp.
  void TearDown() override {
    ASSERT_EQ(chdir(previous), 0);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // Binary mode and the string's own length keep the bytes as given, including NUL and carriage
  // return. The temporary stream closes at the end of the statement, so the file is complete on
  // return.
  static void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  // A file that cannot be opened gives an empty string, not an error.
  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // readdir returns names in no fixed order, so callers that expect more than one name sort the
  // result first.
  std::vector<std::string> listDir() const {
    std::vector<std::string> names;
    DIR* d = opendir(".");
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    return names;
  }
  // GoogleTest allows one capture of stdout at a time, so this must not be called while another is
  // open. The same holds for save.
  std::string load(SpringSystem& s, const char* path, bool append = true) {
    testing::internal::CaptureStdout();
    s.loadLevel(path, append);
    return testing::internal::GetCapturedStdout();
  }
  std::string save(SpringSystem& s) {
    testing::internal::CaptureStdout();
    s.saveLevel();
    return testing::internal::GetCapturedStdout();
  }

  std::string dir;
  char previous[4096];
};

// The structure of the documented example: free and fixed particle, one spring.
static void buildExample(SpringSystem& s) {
  addParticleFromPanel(s, 0.1f, 0.2f, 0, 1);
  addParticleFromPanel(s, -0.3f, 0.2f, 1, 1);
  addSpringFromPanel(s, 0, 1, 0.4f);
}

// The header gives the particle and spring counts. A particle is x, y, fixed, flag, radius, mass;
// a spring is first, second, stiffness, damping, rest length.
static const char* const exampleText =
    "2 1\n"
    "0.100000 0.200000 0 1 0.001000 0.010000\n"
    "-0.300000 0.200000 1 1 0.001000 0.010000\n"
    "0 1 6.000000 0.120000 0.400000\n";

// Compares just the fields that a level file stores, and compares them exactly. A failed ASSERT
// ends this helper but not the calling test.
static void expectSameSystem(const SpringSystem& a, const SpringSystem& b, const char* what) {
  ASSERT_EQ(a.particleCount(), b.particleCount()) << what;
  ASSERT_EQ(a.springCount(), b.springCount()) << what;
  for (int i = 0; i < a.particleCount(); ++i) {
    const Particle &p = a.particles[i], &q = b.particles[i];
    EXPECT_TRUE(p.x == q.x && p.y == q.y && p.fixed == q.fixed && p.flag == q.flag && p.radius == q.radius &&
                p.mass == q.mass)
        << what << " particle " << i;
  }
  for (int j = 0; j < a.springCount(); ++j) {
    const Spring &p = a.springs[j], &q = b.springs[j];
    EXPECT_TRUE(p.first == q.first && p.second == q.second && p.stiffness == q.stiffness && p.damping == q.damping &&
                p.restLength == q.restLength)
        << what << " spring " << j;
  }
}

// An empty system is still a valid level, written as a header of two zeros. The second save must
// replace that text, not add to it.
TEST_F(LevelFileTest, SaveWritesTheExampleByteForByte) {
  SpringSystem s = systemWithPanelPhysics();
  EXPECT_EQ(save(s), "");
  EXPECT_EQ(readFile("level.txt"), "0 0\n");
  buildExample(s);
  s.particles[0].vx = 3;  // velocities, flags and segments are not stored
  s.particles[0].onFloor = 1;
  s.addCollisionSegment(0, 1);
  EXPECT_EQ(save(s), "");
  EXPECT_EQ(readFile("level.txt"), exampleText);
  EXPECT_EQ(listDir(), std::vector<std::string>{"level.txt"});  // no temporary file left behind
}

TEST_F(LevelFileTest, SaveThenLoadRoundTripsToSixDecimals) {
  SpringSystem s = systemWithPanelPhysics();
  s.addParticle(0.123456f, -0.987654f, 0, 3, 0.0025f, 0.75f);
  s.addParticle(-1, 1, 1, -2, 0.5f, 12.5f);
  s.addParticle(7.25f, -33.5f, 1, 0, 0.001f, 0);  // a fixed particle may lie outside
  s.addSpring(0, 1, 24.5f, 4.75f, 0.333333f);
  s.addSpring(2, 0, 0, 0, 1.5f);
  s.addSpring(1, 1, 6, 0.12f, 0);
  save(s);
  SpringSystem t = systemWithPanelPhysics();
  load(t, "level.txt");
  ASSERT_EQ(t.particleCount(), 3);
  ASSERT_EQ(t.springCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const Particle &p = s.particles[i], &q = t.particles[i];
    // Text with six decimals is off by at most half a unit in the last place, which is 5e-7.
    EXPECT_NEAR(q.x, p.x, 5e-7);
    EXPECT_NEAR(q.y, p.y, 5e-7);
    EXPECT_EQ(q.fixed, p.fixed);
    EXPECT_EQ(q.flag, p.flag);
    EXPECT_NEAR(q.radius, p.radius, 5e-7);
    EXPECT_NEAR(q.mass, p.mass, 5e-7);
    // What the file does not store must start from zero, not from leftover values.
    EXPECT_TRUE(q.vx == 0 && q.vy == 0 && q.fx == 0 && q.fy == 0 && q.onFloor == 0 && q.hovered == 0 &&
                q.selected == 0);
  }
  for (int j = 0; j < 3; ++j) {
    const Spring &p = s.springs[j], &q = t.springs[j];
    EXPECT_EQ(q.first, p.first);
    EXPECT_EQ(q.second, p.second);
    EXPECT_NEAR(q.stiffness, p.stiffness, 5e-7);
    EXPECT_NEAR(q.damping, p.damping, 5e-7);
    EXPECT_NEAR(q.restLength, p.restLength, 5e-7);
  }
}

// With append, the file's indices are shifted by the number of particles already there: 0 and 1
// become 5 and 6 after five particles, then 7 and 8 on the second load. The sizes echoed first are
// those from before the load.
TEST_F(LevelFileTest, AppendShiftsSpringIndicesAndEchoesWhatItReads) {
  writeFile("level1.txt", exampleText);
  SpringSystem s = systemWithPanelPhysics();
  for (int i = 0; i < 5; ++i) addParticleFromPanel(s, 0.1f * i, 0, 0, 1);
  addSpringFromPanel(s, 0, 1, 0.1f);
  std::string out = load(s, "level1.txt");
  EXPECT_EQ(out,
            "Current Size 5 1\n"
            "Have got 2 1\n"
            "Got 0.100000 0.200000 0 1 0.001000 0.010000\n"
            "Got -0.300000 0.200000 1 1 0.001000 0.010000\n"
            "Got 0 1 6.000000 0.120000 0.400000\n");
  ASSERT_EQ(s.particleCount(), 7);
  ASSERT_EQ(s.springCount(), 2);
  EXPECT_EQ(s.springs[1].first, 5);
  EXPECT_EQ(s.springs[1].second, 6);
  EXPECT_EQ(s.particles[6].fixed, 1);
  EXPECT_FLOAT_EQ(s.particles[6].x, -0.3f);

  load(s, "level1.txt");  // a second, independent copy on top
  ASSERT_EQ(s.particleCount(), 9);
  EXPECT_EQ(s.springs[2].first, 7);
  EXPECT_EQ(s.springs[2].second, 8);
}

// The file holds one particle, yet its spring names index 1. That is accepted because without
// append the indices count from the start of the system, which already had a particle. With append
// the pair would be checked against the file's own particles and refused.
TEST_F(LevelFileTest, WithoutAppendIndicesStandAsWritten) {
  writeFile("a.txt", "1 1\n0 0 0 1 0.001 0.01\n0 1 6 0.12 0.1\n");
  SpringSystem s = systemWithPanelPhysics();
  addParticleFromPanel(s, 0.5f, 0.5f, 0, 1);
  load(s, "a.txt", false);
  ASSERT_EQ(s.springCount(), 1);
  EXPECT_EQ(s.springs[0].first, 0);
  EXPECT_EQ(s.springs[0].second, 1);
}

// The text mixes tabs, CRLF and blank lines, breaks the first particle across lines and has no
// newline at the end. It must still give exactly the example.
TEST_F(LevelFileTest, ReaderTakesAnyWhiteSpaceAsSeparator) {
  writeFile("ws.txt", "2\t1 0.1\r\n0.2 0 1\n\n 0.001 0.01 -0.3 0.2 1 1 0.001 0.01 0 1 6 0.12 0.4");
  SpringSystem s = systemWithPanelPhysics();
  load(s, "ws.txt");
  SpringSystem expected = systemWithPanelPhysics();
  buildExample(expected);
  expectSameSystem(s, expected, "white space");
}

// A file that cannot be opened ends the load before the "Current Size" line, so the message is the
// whole output.
TEST_F(LevelFileTest, MissingFileLeavesSystemAsItWas) {
  SpringSystem s = systemWithPanelPhysics();
  buildExample(s);
  SpringSystem before = s;
  EXPECT_EQ(load(s, "level1.txt"), "Couldnt open file");
  expectSameSystem(s, before, "missing");
}

TEST_F(LevelFileTest, MalformedFilesAreRejectedWhole) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // part of the rejection message
  };
  // In "line cut short" the values 1 1 0 1 take the next line's 0 and 1 as radius and mass. The
  // spring then starts at 6, and 0.12 lands in the field second, which wants a whole number. In
  // "absurd count" the announced two thousand million particles must not matter: the message
  // reports the one that was found.
  const Case cases[] = {
      {"empty", "", "the file is empty"},
      {"only blanks", " \n\t\n", "the file is empty"},
      {"header not a number", "abc 1\n", "line 1: the header should be two whole numbers"},
      {"header cut short", "2", "the header ends after the particle count"},
      {"header with a fraction", "2.5 1\n", "found '2.5'"},
      {"negative particle count", "-1 0\n", "counts cannot be negative"},
      {"negative spring count", "0 -3\n", "counts cannot be negative"},
      {"count beyond int", "99999999999 0\n", "found '99999999999'"},
      {"fewer particles than announced", "2 0\n0.1 0.2 0 1 0.001 0.01\n", "ends after 1 of the 2 particles"},
      {"absurd count", "2000000000 2000000000\n0.1 0.2 0 1 0.001 0.01\n", "ends after 1 of the 2000000000 particles"},
      {"fewer springs than announced", "2 2\n0 0 0 1 0.001 0.01\n1 1 0 1 0.001 0.01\n0 1 6 0.12 0.4\n",
       "ends after 1 of the 2 springs"},
      // Lines carry no meaning: the spring's numbers complete the particle.
      {"line cut short", "2 1\n0 0 0 1 0.001 0.01\n1 1 0 1\n0 1 6 0.12 0.4\n",
       "line 4: spring 0, field second: '0.12' is not a whole number"},
      {"word for a coordinate", "1 0\n0.1 zz 0 1 0.001 0.01\n", "particle 0, field y: 'zz' is not a finite number"},
      {"glued tokens", "1 0\n0.1 0.2 0 1 0.001 0.01x\n", "field mass: '0.01x'"},
      {"fraction for fixed", "1 0\n0.1 0.2 1.0 1 0.001 0.01\n", "field fixed: '1.0' is not a whole number"},
      {"fixed neither 0 nor 1", "1 0\n0.1 0.2 2 1 0.001 0.01\n", "particle 0 has fixed 2"},
      {"nan", "1 0\nnan 0.2 0 1 0.001 0.01\n", "field x: 'nan' is not a finite number"},
      {"infinity", "1 0\n0.1 0.2 0 1 inf 0.01\n", "field radius: 'inf'"},
      {"overflowing float", "1 0\n0.1 1e39 0 1 0.001 0.01\n", "field y: '1e39'"},
      {"spring index past the file", "2 1\n0 0 0 1 0.001 0.01\n1 1 0 1 0.001 0.01\n0 2 6 0.12 0.4\n",
       "spring 0 joins particles 0 and 2, but the file has particles 0 to 1 only"},
      {"negative spring index", "2 1\n0 0 0 1 0.001 0.01\n1 1 0 1 0.001 0.01\n-1 1 6 0.12 0.4\n",
       "joins particles -1 and 1"},
      {"spring without particles", "0 1\n0 0 6 0.12 0.4\n", "but there are no particles"},
      {"word for stiffness", "1 1\n0 0 0 1 0.001 0.01\n0 0 stiff 0.12 0.4\n", "spring 0, field stiffness"},
  };
  for (const Case& c : cases) {
    writeFile("bad.txt", c.text);
    SpringSystem s = systemWithPanelPhysics();
    buildExample(s);  // the system already holds something
    // The copy is the reference for "nothing was loaded": records accepted before the fault must
    // not show up in the system either.
    SpringSystem before = s;
    std::string out = load(s, "bad.txt");
    expectSameSystem(s, before, c.name);
    // rfind with position 0 can match at the start only, so this is a test for a prefix.
    EXPECT_EQ(out.rfind("Current Size 2 1\n", 0), 0u) << c.name << "\n" << out;
    EXPECT_NE(out.find("Level file bad.txt rejected, nothing was loaded: "), std::string::npos) << c.name << "\n"
                                                                                                << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
  }
}

TEST_F(LevelFileTest, TextAfterTheLastSpringIsIgnoredWithANote) {
  writeFile("extra.txt", std::string(exampleText) + "0 1 6 0.12 0.4\n");
  SpringSystem s = systemWithPanelPhysics();
  std::string out = load(s, "extra.txt");
  EXPECT_EQ(s.particleCount(), 2);
  EXPECT_EQ(s.springCount(), 1);
  EXPECT_NE(out.find("Level file extra.txt: ignored the text from line 5 on"), std::string::npos) << out;
}

TEST_F(LevelFileTest, DirectoryInsteadOfFileIsReportedAndLoadsNothing) {
  ASSERT_EQ(mkdir("folder.txt", 0755), 0);
  SpringSystem s = systemWithPanelPhysics();
  std::string out = load(s, "folder.txt");
  EXPECT_EQ(s.particleCount(), 0);
  EXPECT_NE(out.find("folder.txt could not be read"), std::string::npos) << out;
}

// Each way a save can fail leaves the earlier level.txt exactly as it was and
// no temporary file behind.
TEST_F(LevelFileTest, FailedSaveKeepsTheEarlierLevel) {
  struct Case {
    const char* name;
    int kind;  // 0: the file size limit stops the write, 1: level.txt is a folder, 2: non-finite value
    const char* message;
  };
  const Case cases[] = {
      {"write fails", 0, "Level not saved: writing failed"},
      {"cannot replace", 1, "Level not saved: cannot replace level.txt"},
      {"not finite", 2, "Level not saved: particle 3 has a value that is not a finite number"},
  };
  for (const Case& c : cases) {
    // The previous case may have left level.txt as a folder, and the pattern also covers
    // level.txt.tmp.
    ASSERT_EQ(system("rm -rf level.txt*"), 0);
    SpringSystem s = systemWithPanelPhysics();
    // Fifty particle lines of 40 bytes make 2000 bytes, far beyond the 200 allowed in the first
    // case, so the write cannot fit.
    for (int i = 0; i < 50; ++i) addParticleFromPanel(s, 0.01f * i, 0, 0, 1);
    for (int i = 0; i + 1 < 50; ++i) addSpringFromPanel(s, i, i + 1, 0.01f);
    std::string out;
    if (c.kind == 0) {
      writeFile("level.txt", exampleText);
      // The limit holds for root too: writes past it fail with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      rlimit old;
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      // Just the soft limit is lowered. An unprivileged process could not raise the hard limit
      // again, and the rest of the tests would be stuck with it.
      small.rlim_cur = 200;
      setrlimit(RLIMIT_FSIZE, &small);
      // The capture is written out here instead of calling save so that the limit is lifted before
      // the output is read back.
      testing::internal::CaptureStdout();
      s.saveLevel();
      setrlimit(RLIMIT_FSIZE, &old);
      out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(readFile("level.txt"), exampleText) << c.name;
    } else if (c.kind == 1) {
      ASSERT_EQ(mkdir("level.txt", 0755), 0);
      // A file inside the folder shows that the failed save did not remove or empty it.
      writeFile("level.txt/keep", "x");
      out = save(s);
      EXPECT_EQ(readFile("level.txt/keep"), "x") << c.name;
    } else {
      writeFile("level.txt", exampleText);
      s.particles[3].y = std::numeric_limits<float>::quiet_NaN();
      out = save(s);
      EXPECT_EQ(readFile("level.txt"), exampleText) << c.name;
    }
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("level.txt is unchanged"), std::string::npos) << c.name << ": " << out;
    // Besides finding leftovers, this proves that level.txt itself is still there under its name.
    EXPECT_EQ(listDir(), std::vector<std::string>{"level.txt"}) << c.name;
  }
}

// Paths that are not regular files are refused at once with a reason, without
// reading: a FIFO with no writer would hold the program, a device is endless.
TEST_F(LevelFileTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo("pipe.txt", 0644), 0);
  ASSERT_EQ(mkdir("folder.txt", 0755), 0);
  // A sparse file past the limit costs nothing to make; reading it would.
  ASSERT_TRUE(makeSparseFile("huge.txt", (off_t(1) << 30) + 1));
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"pipe.txt", "Level file pipe.txt could not be read (it is a FIFO, not a regular file); nothing was loaded\n"},
      {"folder.txt",
       "Level file folder.txt could not be read (it is a directory, not a regular file); nothing was loaded\n"},
      {"/dev/zero",
       "Level file /dev/zero could not be read (it is a character device, not a regular file); nothing was loaded\n"},
      {"huge.txt", "Level file huge.txt is larger than 1 GiB; nothing was loaded\n"},
  };
  for (const Case& c : cases) {
    // The system is checked inside the run, which reports a change by printing. The exact
    // comparison of the output below then fails.
    BoundedRun run = runBounded([&] {
      SpringSystem s;
      buildExample(s);
      s.loadLevel(c.path, true);
      if (s.particleCount() != 2 || s.springCount() != 1) printf("the system changed\n");
    });
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. A
    // reader that tried would show up as a run that did not finish.
    ASSERT_TRUE(run.finished) << c.path << " held the reader";
    EXPECT_EQ(run.exitStatus, 0) << c.path;
    EXPECT_EQ(run.output, std::string("Current Size 2 1\n") + c.message) << c.path;
    // 256 MiB is a quarter of the size of huge.txt, so reading that file into memory before
    // refusing it would break this bound.
    EXPECT_LT(run.peakKilobytes, 256 * 1024) << c.path << ": read before refusing";
  }
}

// Bytes of the file quoted in a message come out escaped: nothing from the
// file reaches the terminal as a control sequence, and a NUL does not cut the
// message short.
TEST_F(LevelFileTest, QuotedBytesAreEscaped) {
  // A quote is cut after 24 bytes and ends in an ellipsis. With 23 letters and a two-byte
  // character the cut would fall inside the character, so it is dropped whole and 23 letters
  // remain. A backslash is doubled, which keeps it distinct from the start of an escape.
  struct Case {
    const char* name;
    std::string token;
    std::string quoted;
  };
  const Case cases[] = {
      {"escape sequence", "\x1b[2J\x1b]0;x\x07", "'\\x1b[2J\\x1b]0;x\\x07'"},
      {"NUL inside", std::string("1\0zz", 4), "'1\\x00zz'"},
      {"bytes that are not UTF-8", "a\xff\xc3(", "'a\\xff\\xc3('"},
      {"C1 control in UTF-8 form", "a\xc2\x9b", "'a\\xc2\\x9b'"},
      {"well-formed UTF-8 stays", "\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},
      {"DEL and a backslash", "a\x7f\\", "'a\\x7f\\\\'"},
      {"long quote cut", std::string(40, 'q'), "'" + std::string(24, 'q') + "\xE2\x80\xA6'"},
      {"cut never splits a character", std::string(23, 'q') + "\xc3\xa9zz",
       "'" + std::string(23, 'q') + "\xE2\x80\xA6'"},
  };
  for (const Case& c : cases) {
    writeFile("bad.txt", "1 0\n0.1 " + c.token + " 0 1 0.001 0.01\n");
    SpringSystem s;
    std::string out = load(s, "bad.txt");
    EXPECT_EQ(s.particleCount(), 0) << c.name;
    EXPECT_NE(out.find("field y: " + c.quoted + " is not a finite number\n"), std::string::npos) << c.name << "\n"
                                                                                                 << out;
    // The cast matters where char is signed: the bytes of well-formed UTF-8 would be negative
    // there and fail the comparison.
    for (char ch : out) EXPECT_TRUE(ch == '\n' || (unsigned char)ch >= 0x20) << c.name << ": raw control byte";
  }
}

// A save killed half-way leaves one temporary file at most, under one name,
// and the next save replaces it; a link planted under that name is not
// written through.
TEST_F(LevelFileTest, KilledSavesLeaveOneTemporaryFileAtMost) {
  SpringSystem big;
  // Each record takes 40 bytes, about 800 kB in total, so even the largest limit, 5 * 4096 = 20480
  // bytes, strikes in the middle of the data.
  for (int i = 0; i < 20000; ++i) addParticleFromPanel(big, 0.0001f * i, 0, 0, 1);
  writeFile("level.txt", exampleText);
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The file size limit kills the saving process in the middle of its write.
    BoundedRun run = runBounded([&] {
      rlimit small{4096u * (attempt + 1), 4096u * (attempt + 1)};
      setrlimit(RLIMIT_FSIZE, &small);
      // FailedSaveKeepsTheEarlierLevel sets this signal to be ignored in the test process. The
      // default action must be back for the limit to kill.
      signal(SIGXFSZ, SIG_DFL);
      big.saveLevel();
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.signal, SIGXFSZ) << "attempt " << attempt;
    EXPECT_EQ(readFile("level.txt"), exampleText);
    std::vector<std::string> names = listDir();
    std::sort(names.begin(), names.end());
    // The list stays the same from the first attempt to the fifth, so killed saves do not pile up.
    EXPECT_EQ(names, (std::vector<std::string>{"level.txt", "level.txt.tmp"})) << "attempt " << attempt;
  }
  SpringSystem s;
  buildExample(s);
  EXPECT_EQ(save(s), "");
  EXPECT_EQ(readFile("level.txt"), exampleText);
  EXPECT_EQ(listDir(), std::vector<std::string>{"level.txt"});

  // The link stands where the save puts its temporary file. Afterwards the target keeps its text,
  // the link is gone and level.txt has the new header, so the save replaced the link and did not
  // follow it.
  writeFile("victim", "keep");
  ASSERT_EQ(symlink("victim", "level.txt.tmp"), 0);
  addParticleFromPanel(s, 0.5f, 0.5f, 0, 1);
  EXPECT_EQ(save(s), "");
  EXPECT_EQ(readFile("victim"), "keep");
  EXPECT_EQ(readFile("level.txt").substr(0, 4), "3 1\n");
  std::vector<std::string> names = listDir();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"level.txt", "victim"}));
}

// A file refused at its end is checked whole before any record is made: what
// it costs is its text, not the records of the lines before the fault.
TEST_F(LevelFileTest, RefusedFileCostsItsTextOnly) {
  const int lines = 4000000;  // 48 MB of text; their records would take 176 MB
  {
    // The string lives in its own block, so its 48 MB are released before the runs are measured.
    std::string text = std::to_string(lines) + " 0\n";
    text.reserve(text.size() + 12u * lines + 16);
    for (int i = 0; i + 1 < lines; ++i) text += "0 0 0 0 0 0\n";
    // The fault is in the last field of the last record, so a reader that made records as it went
    // would have built nearly four million by then.
    text += "0 0 0 0 0 z\n";
    writeFile("big.txt", text);
  }
  const auto quiet = [] {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
  };
  // A run that does nothing but redirect its output gives the baseline, which is subtracted from
  // the peak of the load below.
  BoundedRun idle = runBounded(quiet, 60);
  BoundedRun load = runBounded(
      [&] {
        quiet();
        SpringSystem s;
        s.loadLevel("big.txt", true);
        // Output is discarded in this run, so abort is the way to report a record that was loaded.
        if (s.particleCount() != 0) abort();
      },
      60);
  ASSERT_TRUE(idle.finished && load.finished);
  EXPECT_EQ(load.exitStatus, 0);
  // This is 46875 kB, and with the 65536 kB of slack the bound is 112411 kB. Records of 176 MB
  // would be about 171875 kB and exceed it.
  const long textKilobytes = (12L * lines) / 1024;
  EXPECT_LT(load.peakKilobytes - idle.peakKilobytes, textKilobytes + 64 * 1024)
      << "peak " << load.peakKilobytes << " kB against " << idle.peakKilobytes << " kB idle";
}
