// A module that exports no ext_main.
extern "C" int host_test_noentry_marker() {
  return 1;
}
