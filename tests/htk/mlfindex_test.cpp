// Indexed MLF lookup: same answers as the ordered walk, and the refusals.
#include "htk/MLFIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "TestSupport.h"
#include "base/Errors.h"
#include "htk/Wildcard.h"

namespace vantrel {
namespace {

using test::captureFatal;

// The lookup rule itself: first key in map order that matches.
const MLFMap::value_type* orderedWalk(const MLFMap& mlf, const std::string& name) {
  for (const auto& item : mlf) {
    if (wildcardMatch(item.first.c_str(), name.c_str())) return &item;
  }
  return nullptr;
}

TEST(MLFIndexTest, LabelFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/s1/u1.wav", "/data/s1/u1.lab"},
      {"u1", "u1.lab"},
      {"/data/s1.d/u1", "/data/s1.lab"},  // cut at the dot of the directory
      {"a.b.wav", "a.b.lab"},
      {".wav", ".lab"},
      {"", ".lab"},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(labelFileNameFor(entry), expected);
}

TEST(MLFIndexTest, SmallestMatchingKeyWins) {
  MLFMap mlf;
  for (const char* key : {"*/a.lab", "*/s1/a.lab", "*a.lab", "/d/s1/a.lab", "*", "/d/*"}) {
    mlf[key] = {{0, 100000, key}};
  }
  const MLFIndex index(mlf);
  const std::pair<const char*, const char*> cases[] = {
      {"/d/s1/a.lab", "*"},  // '*' sorts before '/' and matches everything
  };
  for (const auto& [name, key] : cases) {
    ASSERT_NE(index.findKey(name), nullptr);
    EXPECT_EQ(index.findKey(name)->first, key);
  }
  mlf.erase("*");
  const MLFIndex narrower(mlf);
  const std::pair<const char*, const char*> narrowCases[] = {
      {"/d/s1/a.lab", "*/a.lab"}, {"/e/ba.lab", "*a.lab"}, {"/d/b.lab", "/d/*"}};
  for (const auto& [name, key] : narrowCases) {
    ASSERT_NE(narrower.findKey(name), nullptr) << name;
    EXPECT_EQ(narrower.findKey(name)->first, key) << name;
    EXPECT_EQ(narrower.find(name), &narrower.findKey(name)->second);
  }
  EXPECT_EQ(narrower.find("/e/b.lab"), nullptr);
}

// Random keys in all the indexed forms (literal, "*/name", "*suffix", '?' in
// the tail, trailing wildcards, duplicates of a file name in several
// directories) against random names; the index must give the walk's key.
TEST(MLFIndexTest, EqualsOrderedWalkOnRandomTables) {
  const std::vector<std::string> dirs = {"d1", "d2", "s.k", "a", "ab", "x"};
  const std::vector<std::string> files = {"a", "b", "ab", "u1", "u12", "ba", "a.b"};
  const std::vector<std::string> exts = {".lab", ".LAB", ".la", ""};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](const std::vector<std::string>& v) {
      return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
    };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    auto randomName = [&] {
      std::string name = chance(0.5) ? "/" : "";
      const int depth = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int d = 0; d < depth; ++d) name += pick(dirs) + "/";
      return name + pick(files) + pick(exts);
    };
    auto randomKey = [&] {
      std::string key = randomName();
      switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
        case 0:  // literal
          break;
        case 1: {  // "*/" + last component
          const size_t slash = key.rfind('/');
          key = "*/" + (slash == std::string::npos ? key : key.substr(slash + 1));
          break;
        }
        case 2:  // '*' replacing a prefix, at least 3 characters left
          key = "*" + key.substr(std::uniform_int_distribution<size_t>(
                          0, key.size() > 3 ? key.size() - 3 : 0)(rng));
          break;
        case 3:  // '?' somewhere
          if (!key.empty())
            key[std::uniform_int_distribution<size_t>(0, key.size() - 1)(rng)] = '?';
          break;
        case 4:  // '*' inserted somewhere
          key.insert(std::uniform_int_distribution<size_t>(0, key.size())(rng), "*");
          break;
        case 5:  // trailing wildcard after at least half of a name
          key = key.substr(0,
                           std::uniform_int_distribution<size_t>(key.size() / 2, key.size())(rng)) +
                (chance(0.5) ? "*" : "?");
          break;
        default:  // several wildcards
          key = "*" + key;
          if (!key.empty())
            key[std::uniform_int_distribution<size_t>(1, key.size() - 1)(rng)] = '?';
          break;
      }
      return key;
    };

    MLFMap mlf;
    const int keys = std::uniform_int_distribution<int>(20, 300)(rng);
    for (int k = 0; k < keys; ++k) {
      // A lone '*' is the smallest possible key and would win every lookup.
      const std::string key = randomKey();
      if (key.find_first_not_of('*') != std::string::npos) mlf[key] = {{0, 1, "x"}};
    }
    const MLFIndex index(mlf);
    int matched = 0;
    std::set<std::string> winners;
    for (int n = 0; n < 3000; ++n) {
      const std::string name = randomName();
      const MLFMap::value_type* expected = orderedWalk(mlf, name);
      const MLFMap::value_type* actual = index.findKey(name);
      ASSERT_EQ(actual, expected) << "seed " << seed << " name " << name << " expected key "
                                  << (expected ? expected->first : "(none)") << " got "
                                  << (actual ? actual->first : "(none)");
      if (expected != nullptr) {
        ++matched;
        winners.insert(expected->first);
      }
    }
    // The comparison means something only when names both match and miss,
    // and many different keys win.
    EXPECT_GT(matched, 100) << "seed " << seed;
    EXPECT_LT(matched, 3000) << "seed " << seed;
    EXPECT_GE(winners.size(), 10u) << "seed " << seed;
  }
}

TEST(MLFIndexTest, RequireRefusesMissingEmptyAndFramelessUtterances) {
  MLFMap mlf;
  mlf["*/good.lab"] = {{0, 1000000, "a"}};
  mlf["*/empty.lab"] = {};
  mlf["*/short.lab"] = {{0, 150000, "a"}};  // ends at 15 ms
  const MLFIndex index(mlf);

  EXPECT_EQ(&index.require("/d/good.wav"), &mlf["*/good.lab"]);
  EXPECT_EQ(&index.require("/d/good.wav", 10, 20), &mlf["*/good.lab"]);
  EXPECT_EQ(&index.require("/d/short.wav"), &mlf["*/short.lab"]);  // no timing, no frame check

  struct Case {
    std::string entry;
    bool withTiming;
    std::string message;
  };
  const Case cases[] = {
      {"/d/other.wav", false, "[ERROR] Did not find entry in MLF for input file /d/other.wav\n"},
      {"/d/other.wav", true, "[ERROR] Did not find entry in MLF for input file /d/other.wav\n"},
      {"/d/empty.wav", false,
       "[ERROR] The MLF entry \"*/empty.lab\" of input file /d/empty.wav has no label lines.\n"},
      {"/d/short.wav", true,
       "[ERROR] The MLF entry \"*/short.lab\" of input file /d/short.wav gives no frames: its "
       "last segment ends at 15 ms, with a window of 20 ms and a frame shift of 10 ms.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto result = captureFatal([&] {
      if (c.withTiming) {
        index.require(c.entry, 10, 20);
      } else {
        index.require(c.entry);
      }
    });
    EXPECT_EQ(result.status, kExitFormat);
    EXPECT_EQ(result.output, c.message);
  }
}

// An utterance known only by its id (a Kaldi archive entry) is ID.lab
// without folder: literal "ID.lab" keys and patterns matching it, plus the
// "*/ID.lab" patterns whose '*' takes the empty folder; the first such key
// in byte order wins. Keys that need a folder name or other text do not match.
TEST(MLFIndexTest, UtteranceIdsMatchAsFilesWithoutFolder) {
  struct Case {
    std::vector<std::string> keys;
    std::string id;
    std::string expected;  // "" when no key matches
  };
  const Case cases[] = {
      {{"*/u1.lab"}, "u1", "*/u1.lab"},
      {{"u1.lab"}, "u1", "u1.lab"},
      {{"*u1.lab"}, "u1", "*u1.lab"},
      {{"?1.lab"}, "u1", "?1.lab"},
      {{"a.b.lab"}, "a.b", "a.b.lab"},  // the id is not cut at a dot
      {{"*/u1.lab", "u1.lab"}, "u1", "*/u1.lab"},  // '*' sorts before 'u'
      {{"*u1.lab", "*/u1.lab"}, "u1", "*/u1.lab"},  // '/' sorts before 'u'
      {{"*/*.lab", "u1.lab"}, "u1", "*/*.lab"},
      {{"d/u1.lab", "*/d/u1.lab", "*/u10.lab", "*/xu1.lab", "u1"}, "u1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " in " + c.keys.front());
    MLFMap mlf;
    for (const std::string& key : c.keys) mlf[key] = {{0, 1000000, "a"}};
    const MLFIndex index(mlf);
    const MLFMap::value_type* found = index.findUtteranceKey(c.id);
    EXPECT_EQ(found == nullptr ? std::string() : found->first, c.expected);
  }

  MLFMap mlf;
  mlf["*/short.lab"] = {{0, 150000, "a"}};  // ends at 15 ms
  const MLFIndex index(mlf);
  const std::pair<const char*, const char*> refusals[] = {
      {"other", "[ERROR] Did not find entry in MLF for utterance other (index x.scp, line 2)\n"},
      {"short",
       "[ERROR] The MLF entry \"*/short.lab\" of utterance short (index x.scp, line 2) gives no "
       "frames: its last segment ends at 15 ms, with a window of 20 ms and a frame shift of "
       "10 ms.\n"},
  };
  for (const auto& [id, message] : refusals) {
    const auto result = captureFatal([&, id = id] {
      index.requireUtterance(id, std::string("utterance ") + id + " (index x.scp, line 2)", 10,
                             20);
    });
    EXPECT_EQ(result.status, kExitFormat);
    EXPECT_EQ(result.output, message);
  }
}

}  // namespace
}  // namespace vantrel
