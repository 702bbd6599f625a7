// Plug-in modules: loading with dlopen, ext_main called once, a box class
// created by name.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wirrow/ext.h"
#include "wirrow/runtime.h"

namespace {

const std::string kModules = WIRROW_TEST_MODULES;

int ext_main_calls() {
  void* module = dlopen((kModules + "/hostbox~.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr)
    return -1;
  auto calls = reinterpret_cast<int (*)()>(dlsym(module, "hostbox_ext_main_calls"));
  const int result = calls != nullptr ? calls() : -2;
  dlclose(module);
  return result;
}

void* call(void* x, const char* method) {
  return object_method_imp(x, gensym(method), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(Plugin, LoadedModuleRegistersABoxClassCreatedByName) {
  std::string error;
  EXPECT_EQ(wirrow::object_new_box("hostbox~", {}), nullptr); // not loaded yet
  // A class not found names every folder looked in, or says there was none.
  EXPECT_FALSE(wirrow::plugin_load_class("hostbox~", {"/nonexistent", "/nowhere"}, &error));
  EXPECT_EQ(error, "hostbox~: can't find hostbox~.so in /nonexistent, /nowhere");
  EXPECT_FALSE(wirrow::plugin_load_class("hostbox~", {}, &error));
  EXPECT_EQ(error, "hostbox~: can't find hostbox~.so (no plug-in folder)");

  ASSERT_TRUE(wirrow::plugin_load_class("hostbox~", {"/nonexistent", kModules}, &error)) << error;
  EXPECT_EQ(ext_main_calls(), 1);
  // Loading the same file again, by another spelling of its path, does nothing.
  ASSERT_TRUE(wirrow::plugin_load(kModules + "/./hostbox~.so", &error)) << error;
  ASSERT_TRUE(wirrow::plugin_load_class("hostbox~", {kModules}, &error));
  EXPECT_EQ(ext_main_calls(), 1);

  t_atom atoms[2];
  atom_setsym(&atoms[0], gensym("partch_43"));
  atom_setlong(&atoms[1], 5);
  void* x = wirrow::object_new_box("hostbox~", atoms);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(class_nameget(object_class(x)), gensym("hostbox~"));
  EXPECT_EQ(reinterpret_cast<long>(call(x, "argc")), 2);
  EXPECT_EQ(atom_getsym(static_cast<t_atom*>(call(x, "first"))), gensym("partch_43"));
  EXPECT_EQ(call(x, "name"), gensym("hostbox~"));
  object_free(x);

  void* empty = wirrow::object_new_box("hostbox~", {});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(reinterpret_cast<long>(call(empty, "argc")), 0);
  object_free(empty);
  EXPECT_EQ(wirrow::object_new_box("nosuchbox~", {}), nullptr);
}

TEST(Plugin, LoadFailures) {
  std::string error;
  EXPECT_FALSE(wirrow::plugin_load(kModules + "/absent.so", &error));
  EXPECT_EQ(error, kModules + "/absent.so: can't find file");
  error.clear();
  EXPECT_FALSE(wirrow::plugin_load(kModules + "/noentry.so", &error));
  EXPECT_EQ(error, kModules + "/noentry.so: no ext_main");
  EXPECT_EQ(wirrow::plugin_file_name("notehz~"), "notehz~.so");
}

} // namespace
