/*
 * Checks is_interrupted_copy by rebuilding the states a copy passes through, and by giving it
 * texts that no such copy leaves.
 */
#include "core/common/in_place.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Every state the copy passes through is accepted; a hand edit is not.
TEST(InPlace, EveryStateOfAnInterruptedCopyIsRecognised) {
  const struct {
    std::string old_text, new_text;
  } pairs[] = {{"enabled = true\nlong old tail\n", "enabled = false\n"},
               {"short\n", "a much longer new text\n"},
               {"same\n", "same\n"},
               {"", "new\n"},
               {"old\n", ""}};
  for (const auto& p : pairs) {
    // The new text's first k bytes stand over the old text: "short\n" with k = 3 becomes "a
    // mrt\n". At the last k an old text that is longer still shows its tail, the moment before
    // truncation.
    for (size_t k = 0; k <= p.new_text.size(); ++k) {
      std::string state = p.new_text.substr(0, k);
      if (k < p.old_text.size()) state += p.old_text.substr(k);
      EXPECT_TRUE(is_interrupted_copy(state, p.old_text, p.new_text)) << k << ": " << state;
    }
    EXPECT_TRUE(is_interrupted_copy(p.new_text, p.old_text, p.new_text));
  }
}

TEST(InPlace, TextChangedByHandIsNotAnInterruptedCopy) {
  const std::string old_text = "[[peers]]\nenabled = true\n", new_text = "[[peers]]\nenabled = false\n";
  // The old text has 25 bytes and the new one 26, so a copy leaves 25 or 26: three of these are
  // shorter, the one with the note longer.
  for (const std::string& edited : {std::string("[[peers]]\nenabled = fals"),  // the new text cut short, no old tail
                                    std::string("[[peers]]\nenabled = true\n# note\n"),
                                    std::string("[[peers]]\nenabled = fal\n"), std::string("x")})
    EXPECT_FALSE(is_interrupted_copy(edited, old_text, new_text)) << edited;
}

}  // namespace
}  // namespace corvane
