/*
 * Builds the scale files inside a static's initialiser, so they are complete before any caller
 * gets the path.
 */
#include "scales.h"

#include <fstream>

#include <unistd.h>

namespace live_test {

std::filesystem::path scale_folder(const std::string& label) {
  // Only the first call's label counts; a later, different one still gets this folder.
  static const std::filesystem::path dir = [&] {
    const std::filesystem::path d = std::filesystem::temp_directory_path() /
                                    ("wirrow-" + label + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::ofstream edo(d / "edo19.scl");
    edo << "! edo19.scl\n19 equal steps\n19\n!\n";
    // Degrees 1 to 18 in cents, k = 1 giving 63.1579; Scala reads a number with a point as cents.
    for (int k = 1; k < 19; ++k)
      edo << 1200.0 * k / 19 << "\n";
    edo << "2/1\n";
    std::ofstream just(d / "just.scl");
    just << "! just.scl\nJust major\n7\n!\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
    return d;
  }();
  return dir;
}

} // namespace live_test
