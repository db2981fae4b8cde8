// Prints the bcrypt hash of the password read from standard input, for
// creating an admin account:  printf %s 'secret' | hashpw
#include <iostream>
#include <iterator>
#include <string>

#include "platform/bcrypt/bcrypt.h"

int main() {
  std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (password.ends_with('\n')) password.pop_back();
  const auto hash = platform::bcrypt::Hash(password);
  if (!hash) {
    std::cerr << hash.error().Text() << '\n';
    return 1;
  }
  std::cout << *hash << '\n';
  return 0;
}
