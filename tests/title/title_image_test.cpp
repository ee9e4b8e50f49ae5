// Reading the raw title file, and the start-up ending when it is missing.
#include "title/title_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "tests/bounded_run.h"

namespace {

std::string tempDir() {
  char pattern[] = "/tmp/kelvane-title-XXXXXX";
  const char* dir = mkdtemp(pattern);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "/tmp";
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Never zero, so bytes that were not read stand out.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)(1 + (i * 7) % 254);
  return v;
}

TEST(TitleImageLoad, ReadsExactlyTheImageSizeAndZeroFillsAShortFile) {
  // 5 x 3 pixels of 3 bytes: 45 bytes, rows of 15 bytes (not a multiple of 4).
  const int w = 5, h = 3, ch = 3;
  const size_t size = w * h * ch;
  struct Case {
    const char* name;
    size_t fileBytes;
  };
  const Case cases[] = {
      {"exact", size}, {"short", 20}, {"one byte short", size - 1}, {"empty", 0}, {"long", size + 31}};
  std::string dir = tempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/img.raw";
    std::vector<unsigned char> bytes = pattern(c.fileBytes);
    writeFile(path, bytes);

    TitleImage img;
    ASSERT_TRUE(img.loadRaw(path.c_str(), w, h, ch));
    ASSERT_NE(img.pixels, nullptr);
    for (size_t i = 0; i < size; ++i) {
      unsigned char expected = i < c.fileBytes ? bytes[i] : 0;
      ASSERT_EQ(img.pixels[i], expected) << "byte " << i;
    }
    free(img.pixels);
  }
  remove((dir + "/img.raw").c_str());
  rmdir(dir.c_str());
}

TEST(TitleImageLoad, SecondLoadReplacesTheFirst) {
  std::string dir = tempDir();
  std::string a = dir + "/a.raw", b = dir + "/b.raw";
  writeFile(a, std::vector<unsigned char>(12, 0x11));
  writeFile(b, std::vector<unsigned char>(12, 0x22));
  TitleImage img;
  ASSERT_TRUE(img.loadRaw(a.c_str(), 2, 2, 3));
  ASSERT_TRUE(img.loadRaw(b.c_str(), 2, 2, 3));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(img.pixels[i], 0x22);
  free(img.pixels);
  remove(a.c_str());
  remove(b.c_str());
  rmdir(dir.c_str());
}

TEST(TitleImageLoad, MissingFilePrintsTheMessageWithoutLineEnd) {
  TitleImage img;
  testing::internal::CaptureStdout();
  bool ok = img.loadRaw("./no/such/title.raw", 1024, 1024, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Texture file not found: ./no/such/title.raw...Quitting.");
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(TitleStartupDeathTest, MissingTitleImageEndsTheProgramWithStatusOne) {
  std::string dir = tempDir();  // no image_data/ in it
  EXPECT_EXIT(
      {
        // The message goes to stdout; route it where the death test can see it.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(99);
        AppState::instance().buildTitle();
        _exit(98);  // buildTitle returned: wrong
      },
      testing::ExitedWithCode(1), "Texture file not found: \\./image_data/title\\.raw\\.\\.\\.Quitting\\.$");
  rmdir(dir.c_str());
}

}  // namespace

namespace {

// A directory, a FIFO and a device are no picture: the missing-file message,
// after a line that says what the path is, and no wait for a FIFO's writer.
TEST(TitleImageLoad, OnlyARegularFileIsAPicture) {
  std::string dir = tempDir();
  const std::string fifo = dir + "/fifo.raw", folder = dir + "/folder.raw";
  const std::vector<IrregularPath> cases = makeIrregularPaths(fifo, folder);
  ASSERT_EQ(cases.size(), 3u);
  for (const IrregularPath& c : cases) {
    BoundedRun run = runBounded([&] {
      TitleImage img;
      bool ok = img.loadRaw(c.path.c_str(), 1024, 1024, 3);
      printf("|%d %d", ok, img.pixels != nullptr);
    });
    ASSERT_TRUE(run.finished) << c.path << " held the start-up";
    EXPECT_EQ(run.output, c.path + ": it is " + c.kind + ", not a regular file\nTexture file not found: " + c.path +
                              "...Quitting.|0 0");
  }
  remove(fifo.c_str());
  rmdir(folder.c_str());
  rmdir(dir.c_str());
}

}  // namespace
