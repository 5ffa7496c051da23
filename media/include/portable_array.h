// Arrays handed across the engine boundary: the engine allocates them with
// new_array, the receiver frees them with delete_array.
#pragma once

#include <cstddef>

namespace portable {

template <typename T>
T* new_array(std::size_t count) {
  return new T[count]();
}

template <typename T>
void delete_array(T* array) {
  delete[] array;
}

} // namespace portable
