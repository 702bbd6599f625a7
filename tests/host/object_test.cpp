// Classes, objects, methods by name, the extension store, atom arrays.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/allocations.h"
#include "wirrow/ext.h"
#include "wirrow/runtime.h"

namespace {

// A class whose objects log their freeing, to see the order of freeing.
std::vector<std::string> g_freed;

struct t_counted {
  t_object ob;
  const char* label;
};

void counted_free(t_counted* x) {
  g_freed.emplace_back(x->label);
}

t_class* counted_class() {
  static t_class* c = class_new("counted", nullptr, reinterpret_cast<t_method>(counted_free),
                                sizeof(t_counted), nullptr, ARGS_END);
  return c;
}

t_counted* new_counted(const char* label) {
  auto* x = static_cast<t_counted*>(object_alloc(counted_class()));
  x->label = label;
  return x;
}

TEST(Object, AllocZeroFillsAfterTheHeader) {
  struct t_big {
    t_object ob;
    unsigned char bytes[4000];
  };
  t_class* c = class_new("zerofill", nullptr, nullptr, sizeof(t_big), nullptr, ARGS_END);
  // Freed memory is reused by the next block of the same size: fill one,
  // free it, and the next must still come zero-filled.
  auto* first = static_cast<t_big*>(object_alloc(c));
  std::memset(first->bytes, 0xAB, sizeof first->bytes);
  object_free(first);
  auto* x = static_cast<t_big*>(object_alloc(c));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(object_class(x), c);
  EXPECT_EQ(x->ob.o_class, c);
  for (unsigned char b : x->bytes)
    ASSERT_EQ(b, 0);
  object_free(x);
  object_free(nullptr);
}

TEST(Object, ExtensionStoreIsFreedWithItsOwnerAfterTheOwnersFreeRoutine) {
  g_freed.clear();
  t_counted* owner = new_counted("owner");
  t_symbol* a = gensym("a");
  t_symbol* b = gensym("b");
  t_counted* first = new_counted("first");
  t_counted* second = new_counted("second");
  ASSERT_EQ(object_obex_store(owner, b, first), ERR_NONE);
  ASSERT_EQ(object_obex_store(owner, a, second), ERR_NONE);

  void* found = nullptr;
  EXPECT_EQ(object_obex_lookup(owner, a, &found), ERR_NONE);
  EXPECT_EQ(found, second);
  void* untouched = &found;
  EXPECT_EQ(object_obex_lookup(owner, gensym("c"), &untouched), ERR_NOT_FOUND);
  EXPECT_EQ(untouched, &found);

  object_free(owner);
  // The owner's routine first, then the stored objects in the order stored.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"owner", "first", "second"}));
}

TEST(Object, ExtensionStoreReplacingFreesThePreviousValue) {
  g_freed.clear();
  t_counted* owner = new_counted("owner");
  t_symbol* key = gensym("superscala");
  object_obex_store(owner, key, new_counted("old"));
  t_counted* replacement = new_counted("new");
  object_obex_store(owner, key, replacement);
  EXPECT_EQ(g_freed, std::vector<std::string>{"old"});
  void* found = nullptr;
  object_obex_lookup(owner, key, &found);
  EXPECT_EQ(found, replacement);
  object_obex_store(owner, key, replacement); // the same value again: kept
  EXPECT_EQ(g_freed, std::vector<std::string>{"old"});

  object_obex_store(owner, key, nullptr); // removes and frees
  EXPECT_EQ(g_freed, (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(object_obex_lookup(owner, key, &found), ERR_NOT_FOUND);
  object_free(owner);
  EXPECT_EQ(g_freed, (std::vector<std::string>{"old", "new", "owner"}));

  // An object that never stored anything has an empty store.
  t_counted* plain = new_counted("plain");
  EXPECT_EQ(object_obex_lookup(plain, key, &found), ERR_NOT_FOUND);
  object_free(plain);
}

// A method reached by name that records what it received.
void* g_received[9];
void* record_arguments(void* x, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                       void* p7, void* p8) {
  void* all[9] = {x, p1, p2, p3, p4, p5, p6, p7, p8};
  std::memcpy(g_received, all, sizeof all);
  return p8;
}
// One that declares only the object, as most methods do.
void* return_self(void* x) {
  return x;
}

TEST(Object, MethodImpPassesTheObjectAndEightPointers) {
  t_class* c = class_new("methods", nullptr, nullptr, sizeof(t_object), nullptr, ARGS_END);
  class_addmethod(c, reinterpret_cast<t_method>(record_arguments), "record", ARGS_DIRECT, ARGS_END);
  class_addmethod(c, reinterpret_cast<t_method>(return_self), "self", ARGS_DIRECT, ARGS_END);
  void* x = object_alloc(c);
  int marks[8];
  void* result = object_method_imp(x, gensym("record"), &marks[0], &marks[1], &marks[2], &marks[3],
                                   &marks[4], &marks[5], &marks[6], &marks[7]);
  EXPECT_EQ(result, &marks[7]);
  EXPECT_EQ(g_received[0], x);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(g_received[i + 1], &marks[i]) << i;
  EXPECT_EQ(object_method_imp(x, gensym("self"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            x);
  EXPECT_EQ(object_method_imp(x, gensym("absent"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            nullptr);
  object_free(x);
}

TEST(Class, RegisterKeepsTheFirstClassOfANamePerNameSpace) {
  t_class* first = class_new("registered.once", nullptr, nullptr, 0, nullptr, ARGS_END);
  t_class* second = class_new("registered.once", nullptr, nullptr, 0, nullptr, ARGS_END);
  t_symbol* name = gensym("registered.once");
  EXPECT_EQ(class_findbyname(gensym("box"), name), nullptr);
  EXPECT_EQ(class_register(gensym("box"), first), ERR_NONE);
  EXPECT_EQ(class_register(gensym("box"), second), ERR_GENERIC);
  EXPECT_EQ(class_findbyname(gensym("box"), name), first);
  // Name spaces are separate.
  EXPECT_EQ(class_findbyname(gensym("nobox"), name), nullptr);
  EXPECT_EQ(class_register(gensym("nobox"), second), ERR_NONE);
  EXPECT_EQ(class_findbyname(gensym("nobox"), name), second);
  EXPECT_EQ(class_nameget(first), name);
}

// ---- atom arrays -------------------------------------------------------------

std::vector<t_atom_long> longs_of(t_atomarray* array) {
  std::vector<t_atom_long> values;
  for (t_count i = 0; i < atomarray_getsize(array); ++i) {
    t_atom a{};
    atomarray_getindex(array, i, &a);
    values.push_back(atom_getlong(&a));
  }
  return values;
}

TEST(AtomArray, NewAndCloneCopyTheirAtoms) {
  t_atom atoms[3];
  for (int i = 0; i < 3; ++i)
    atom_setlong(&atoms[i], 10 + i);
  t_atomarray* array = atomarray_new(3, atoms);
  atom_setlong(&atoms[0], 99); // the array holds its own copy
  EXPECT_EQ(longs_of(array), (std::vector<t_atom_long>{10, 11, 12}));

  t_atomarray* clone = atomarray_clone(array);
  t_count count = 0;
  t_atom* own = nullptr;
  ASSERT_EQ(atomarray_getatoms(array, &count, &own), ERR_NONE);
  ASSERT_EQ(count, 3);
  atom_setlong(&own[1], -1); // written in place, in the original only
  EXPECT_EQ(longs_of(array), (std::vector<t_atom_long>{10, -1, 12}));
  EXPECT_EQ(longs_of(clone), (std::vector<t_atom_long>{10, 11, 12}));

  t_atom extra{};
  atom_setfloat(&extra, 2.5);
  ASSERT_EQ(atomarray_appendatom(clone, &extra), ERR_NONE);
  EXPECT_EQ(atomarray_getsize(clone), 4);
  EXPECT_EQ(atomarray_getsize(array), 3);

  EXPECT_EQ(object_class(array), object_class(clone));
  object_free(array);
  object_free(clone);
}

TEST(AtomArray, EmptyArrays) {
  t_atomarray* empty = atomarray_new(0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(atomarray_getsize(empty), 0);
  t_count count = 5;
  t_atom* atoms = reinterpret_cast<t_atom*>(&count);
  ASSERT_EQ(atomarray_getatoms(empty, &count, &atoms), ERR_NONE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(atoms, nullptr);
  t_atomarray* clone = atomarray_clone(empty);
  EXPECT_EQ(atomarray_getsize(clone), 0);
  object_free(empty);
  object_free(clone);
  EXPECT_EQ(atomarray_getsize(nullptr), 0);
}

TEST(AtomArray, GetIndexOutsideTheArrayLeavesTheAtomUntouched) {
  t_atom atoms[2];
  atom_setlong(&atoms[0], 1);
  atom_setsym(&atoms[1], gensym("x"));
  t_atomarray* array = atomarray_new(2, atoms);
  t_atom out{};
  atom_setlong(&out, 77);
  for (t_count index : {-1L, 2L, 1000L}) {
    EXPECT_EQ(atomarray_getindex(array, index, &out), ERR_BAD_ARG) << index;
    EXPECT_EQ(out.a_type, A_LONG);
    EXPECT_EQ(out.a_w.w_long, 77);
  }
  ASSERT_EQ(atomarray_getindex(array, 1, &out), ERR_NONE);
  EXPECT_EQ(out.a_type, A_SYM);
  EXPECT_EQ(out.a_w.w_sym, gensym("x"));
  object_free(array);
}

TEST(AtomArray, SetIndexByName) {
  t_atom atoms[3];
  for (int i = 0; i < 3; ++i)
    atom_setsym(&atoms[i], gensym("x"));
  t_atomarray* array = atomarray_new(3, atoms);
  t_atom minus_one{};
  atom_setlong(&minus_one, -1);
  void* result =
      object_method_imp(array, gensym("setindex"), reinterpret_cast<void*>(intptr_t{1}), &minus_one,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(result), ERR_NONE);
  t_atom out{};
  atomarray_getindex(array, 1, &out);
  EXPECT_EQ(out.a_type, A_LONG);
  EXPECT_EQ(out.a_w.w_long, -1);
  atomarray_getindex(array, 0, &out);
  EXPECT_EQ(out.a_type, A_SYM);

  result = object_method_imp(array, gensym("setindex"), reinterpret_cast<void*>(intptr_t{3}),
                             &minus_one, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(result), ERR_BAD_ARG);
  EXPECT_EQ(atomarray_getsize(array), 3);
  object_free(array);
}

TEST(AtomArray, StoredInAnExtensionStoreIsFreedWithTheOwner) {
  // Every allocation made for the owner, its store and the array (its atoms
  // come from operator new, the records from the C allocator) is given back
  // when the owner goes; the C allocator is counted only where no sanitizer
  // owns it (there, a leak fails the run all the same).
  t_atom atoms[3];
  for (t_atom& a : atoms)
    atom_setlong(&a, 7);
  auto once = [&] {
    t_counted* owner = new_counted("owner");
    object_obex_store(owner, gensym("list"), atomarray_new(3, atoms));
    object_free(owner);
  };
  once(); // the symbol and the classes are made once, and live on
  test_support::allocations::start();
  once();
  const test_support::allocations::Counts counts = test_support::allocations::stop();
  EXPECT_GT(counts.news, 0);
  EXPECT_EQ(counts.deletes, counts.news);
  if (!WIRROW_TEST_SANITIZED_ALLOCATOR) {
    EXPECT_GT(counts.mallocs, 0);
    EXPECT_EQ(counts.frees, counts.mallocs);
  }
}

} // namespace
