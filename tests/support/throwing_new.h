// Makes operator new fail on purpose, so that tests can run the program through every
// allocation it makes and see each one refused in turn. The test binaries replace the
// global operator new; it behaves as the standard one until armed.
#pragma once

namespace pd::test {

// From now on the n-th call of operator new (counting from 1, on any thread) throws
// std::bad_alloc, and so does every later one when `andLater` is set; 0 disarms.
void failNthNew(long n, bool andLater = false);
// Whether the armed call was reached since failNthNew.
bool nthNewReached();

}  // namespace pd::test
