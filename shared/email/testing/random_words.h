// Test helper: the running text of a made-up mail, words of random lower-case letters (3 to
// 9 of them each) from a seeded generator, so that a search of prefixes has many words to
// read and every run makes the same text.
//
// Interface: RandomWords(random, count) -> count words, each followed by a blank.
#ifndef SHARED_EMAIL_TESTING_RANDOM_WORDS_H
#define SHARED_EMAIL_TESTING_RANDOM_WORDS_H

#include <random>
#include <string>

inline std::string RandomWords(std::mt19937& random, int count) {
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> wordLength(3, 9);
  std::string words;
  for (int word = 0; word < count; word++) {
    for (int length = wordLength(random); length > 0; length--) words += static_cast<char>(letter(random));
    words += ' ';
  }
  return words;
}

#endif  // SHARED_EMAIL_TESTING_RANDOM_WORDS_H
