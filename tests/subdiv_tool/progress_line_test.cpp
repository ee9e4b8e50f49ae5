// The subdivide tool's progress line, timed with short thresholds.
#include "tools/subdivide/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string contents(FILE* f) {
  std::fflush(f);
  std::string text((size_t)std::ftell(f), '\0');
  std::rewind(f);
  text.resize(std::fread(&text[0], 1, text.size(), f));
  return text;
}

TEST(ProgressLine, ShowsOnlyStepsThatOutlastTheThreshold) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    bool enabled;
    milliseconds step;
    bool shown;
  } cases[] = {
      {"a quick step", true, milliseconds(0), false},
      {"a slow step", true, milliseconds(300), true},
      {"a slow step, silenced", false, milliseconds(300), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      ProgressLine progress(out, c.enabled, milliseconds(60), milliseconds(20));
      progress.start(2, 5);
      std::this_thread::sleep_for(c.step);
      progress.stop();
      progress.start(3, 5);  // a second step, stopped at once by the destructor
    }
    const std::string text = contents(out);
    std::fclose(out);
    if (!c.shown) {
      EXPECT_EQ(text, "");
      continue;
    }
    // A line feed past the library's unfinished line, the line rewritten in
    // place, a line feed at the end.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\rsubdivide: level 2 of 5, "), std::string::npos) << text;
    EXPECT_EQ(text.find("level 3 of 5"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " s\n") << text;
  }
}

}  // namespace
