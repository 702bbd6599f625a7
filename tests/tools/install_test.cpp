// The project installed to a fresh prefix: every part in its place, the
// licence and notice among them, the installed programs finding their data
// by themselves, and the example object (a project that sets no C++
// standard of its own) configured with find_package(wirrow), built against
// the installed package and run.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "install.h"
#include "run.h"
#include <scala/scl.h>

namespace fs = std::filesystem;
using tools_test::run;
using tools_test::shell_quote;
using tools_test::slurp;

namespace {

long floor_div(long a, long b) {
  long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

// What tunedump prints for a scale given by its offsets (offset(0) = 0 ..
// offset(N)): note, frequency with mid 60, ref 69 at 440 Hz, no map. The
// tuning library's arithmetic, so the text matches exactly.
std::string expected_dump(const std::vector<double>& o) {
  const long n = static_cast<long>(o.size()) - 1;
  const double period = o[static_cast<std::size_t>(n)];
  const long tq = floor_div(9, n);
  const double tonic =
      440.0 / std::exp2(static_cast<double>(tq) * period + o[static_cast<std::size_t>(9 - tq * n)]);
  std::string text;
  for (long note = 0; note <= 127; ++note) {
    const long k = note - 60;
    const long q = floor_div(k, n);
    const double hz =
        std::exp2(static_cast<double>(q) * period + o[static_cast<std::size_t>(k - q * n)]) * tonic;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, hz);
    text += std::to_string(note) + " " + std::string(buffer, end) + "\n";
  }
  return text;
}

std::vector<double> offsets_of(const fs::path& file) {
  const wirrow::scl::Scale scale = wirrow::scl::read_scl_file(file);
  EXPECT_TRUE(scale.ok());
  std::vector<double> o{0.0};
  for (const wirrow::scl::Pitch& p : scale.pitches) {
    if (p.kind == wirrow::scl::Pitch::Kind::cents)
      o.push_back(p.cents / 1200.0);
    else
      o.push_back(static_cast<double>(
          std::log2f(static_cast<float>(p.numerator.as_double() / p.denominator.as_double()))));
  }
  return o;
}

} // namespace

TEST(Install, PackageLinksAndRuns) {
  const fs::path root = tools_test::fresh_folder("tools_install");
  const fs::path prefix = root / "prefix";
  ASSERT_TRUE(tools_test::install_into(prefix));

  for (const char* part :
       {"bin/wirrow", "bin/wirrow-scales", WIRROW_LIBDIR "/wirrow/plugins/notehz~.so",
        WIRROW_LIBDIR "/wirrow/libwirrow-host.so", WIRROW_LIBDIR "/libwirrow-scala.a",
        "include/wirrow/ext.h", "include/wirrow/runtime.h", "include/scala/scala.h",
        "include/scala/archive.h", WIRROW_LIBDIR "/cmake/wirrow/wirrowConfig.cmake",
        WIRROW_LIBDIR "/cmake/wirrow/wirrowConfigVersion.cmake",
        "share/wirrow/scales/scalaarchive.json", WIRROW_DOCDIR "/LICENSE",
        WIRROW_DOCDIR "/NOTICE"}) {
    EXPECT_TRUE(fs::exists(prefix / part)) << part;
  }
  EXPECT_TRUE(slurp(prefix / WIRROW_DOCDIR "/LICENSE") == slurp(WIRROW_SOURCE_DIR "/LICENSE"));
  EXPECT_TRUE(slurp(prefix / WIRROW_DOCDIR "/NOTICE") == slurp(WIRROW_SOURCE_DIR "/NOTICE"));
  EXPECT_TRUE(slurp(prefix / "share/wirrow/scales/scalaarchive.json") == slurp(WIRROW_ARCHIVE));

  // The installed programs find the installed archive with no options,
  // from any working folder.
  const auto list = run({(prefix / "bin/wirrow-scales").string(), "list", "young2"}, root);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "young2\tThomas Young well temperament no.2 (1799)\n");
  const auto play =
      run({"sh", "-c",
           "echo 69 | " + shell_quote((prefix / "bin/wirrow").string()) + " notehz~ young2"},
          root);
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(play.err, "");
  EXPECT_FALSE(play.out.empty());

  // The example: find_package(wirrow) and one target_link_libraries line.
  const fs::path build = root / "tunedump";
  ASSERT_TRUE(tools_test::build_example("tunedump", prefix, build));
  const std::string tunedump = (build / "tunedump").string();
  const auto named = run({tunedump, "werck3"}, root);
  EXPECT_EQ(named.status, 0) << named.err;
  // werck3.scl: the public archive's file, kept beside the tests.
  EXPECT_EQ(named.out, expected_dump(offsets_of(WIRROW_TEST_DATA "/tools/werck3.scl")));

  // Without a name: twelve-tone equal temperament, 100k cents and 2/1.
  std::vector<double> et{0.0};
  for (int k = 1; k <= 11; ++k)
    et.push_back(100.0 * k / 1200.0);
  et.push_back(static_cast<double>(std::log2f(2.0f)));
  const auto plain = run({tunedump}, root);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, expected_dump(et));

  const auto unknown = run({tunedump, "no such scale"}, root);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "tunedump: no such scale: no named scale\n");

  fs::remove_all(root);
}
