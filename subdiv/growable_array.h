#pragma once
// A growable array of plain records (trivially copyable), with the subset of
// std::vector's interface the subsystem uses, plus two ways to grow that a
// vector lacks: by elements the caller fills at once, and by copies of one
// value (or numbered copies) deferred until the array is next used. A step's
// fresh half-edges are such copies, and the rebuild overwrites them whole
// (dataForOverwrite) without ever reading them: left deferred, they are
// neither written nor even allocated until then. Its face records are
// numbered copies, which only the records' rebuild writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <typename T>
class GrowableArray {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied as bytes");

 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = T*;
  using const_iterator = const T*;

  GrowableArray() = default;
  GrowableArray(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  GrowableArray(const GrowableArray& o) { append(o.begin(), o.end()); }
  GrowableArray(GrowableArray&& o) noexcept
      : data_(o.data_),
        size_(o.size_),
        capacity_(o.capacity_),
        pendingFrom_(o.pendingFrom_),
        pendingValue_(o.pendingValue_),
        pendingNumber_(o.pendingNumber_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
    o.pendingFrom_ = kNoPending;
  }
  GrowableArray& operator=(const GrowableArray& o) {
    if (this != &o) {
      clear();
      append(o.begin(), o.end());
    }
    return *this;
  }
  GrowableArray& operator=(GrowableArray&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      pendingFrom_ = o.pendingFrom_;
      pendingValue_ = o.pendingValue_;
      pendingNumber_ = o.pendingNumber_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
      o.pendingFrom_ = kNoPending;
    }
    return *this;
  }
  ~GrowableArray() { std::free(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return changing(); }
  const T* data() const { return settled(); }
  T* begin() { return changing(); }
  T* end() { return changing() + size_; }
  const T* begin() const { return settled(); }
  const T* end() const { return settled() + size_; }
  T& operator[](size_t i) { return changing()[i]; }
  const T& operator[](size_t i) const { return settled()[i]; }
  T& front() { return changing()[0]; }
  T& back() { return changing()[size_ - 1]; }
  const T& back() const { return settled()[size_ - 1]; }

  void clear() {
    size_ = 0;
    pendingFrom_ = kNoPending;
  }
  void reserve(size_t n) {
    if (n > capacity_) allocate(n);
  }
  void resize(size_t n) { resize(n, T()); }
  void resize(size_t n, const T& value) {
    if (n <= size_) {
      size_ = n;
      if (pendingFrom_ >= n) pendingFrom_ = kNoPending;
      return;
    }
    settled();
    if (n > size_) {
      makeRoom(n - size_);
      for (size_t i = size_; i < n; ++i) new (data_ + i) T(value);
    }
    size_ = n;
  }
  void assign(size_t n, const T& value) {
    clear();
    resize(n, value);
  }
  void push_back(const T& value) {
    changing();
    if (size_ == capacity_) makeRoom(1);
    new (data_ + size_++) T(value);
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    changing();
    if (size_ == capacity_) makeRoom(1);
    return *new (data_ + size_++) T{static_cast<Args&&>(args)...};
  }
  void pop_back() { resize(size_ - 1); }
  void append(const T* first, const T* last) {
    const size_t n = (size_t)(last - first);
    if (n == 0) return;
    changing();
    makeRoom(n);
    std::memcpy(static_cast<void*>(data_ + size_), first, n * sizeof(T));
    size_ += n;
  }
  // Only at the end, as every list here grows.
  T* insert(const T* at, const T* first, const T* last) {
    const size_t offset = (size_t)(at - settled());
    append(first, last);
    return data_ + offset;
  }

  // n elements, of which those past the current size are left for the
  // caller to write before reading them (no zeroing pass ahead of it).
  void resizeUninitialized(size_t n) {
    if (n <= size_) return resize(n);
    appendUninitialized(n - size_);
  }
  // Grows by n elements that the caller must fill before reading them.
  T* appendUninitialized(size_t n) {
    changing();
    makeRoom(n);
    T* first = data_ + size_;
    size_ += n;
    return first;
  }
  // Grows by n copies of `value`, allocated and written when the array is
  // next read or written (past the caches), or only allocated when
  // dataForOverwrite comes first. With `number`, element i is the copy
  // after number(copy, i) (i counts from the start of the array).
  using Numbering = void (*)(T& element, size_t index);
  void appendDeferred(size_t n, const T& value, Numbering number = nullptr) {
    if (n == 0) return;
    changing();
    pendingFrom_ = size_;
    pendingValue_ = value;
    pendingNumber_ = number;
    size_ += n;
  }
  // The elements for a caller that writes every one of them before any read:
  // deferred copies are dropped unwritten.
  T* dataForOverwrite() {
    if (capacity_ < size_) allocate(size_);
    pendingFrom_ = kNoPending;
    return data_;
  }

  void swap(GrowableArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    std::swap(pendingFrom_, o.pendingFrom_);
    std::swap(pendingValue_, o.pendingValue_);
    std::swap(pendingNumber_, o.pendingNumber_);
  }

 private:
  static constexpr size_t kNoPending = ~(size_t)0;

  // The elements for a caller that may change them.
  T* changing() { return settled(); }
  // The elements, with any deferred copies written first.
  T* settled() const {
    if (pendingFrom_ != kNoPending) writePending();
    return data_;
  }
  void writePending() const {
    const size_t from = pendingFrom_;
    if (capacity_ < size_) allocate(size_);
    pendingFrom_ = kNoPending;
    if (!pendingNumber_) return fill(data_ + from, size_ - from, pendingValue_);
    for (size_t i = from; i < size_; ++i) {
      T value = pendingValue_;
      pendingNumber_(value, i);
      new (data_ + i) T(value);
    }
  }
  static void fill(T* first, size_t n, const T& value) {
#if defined(__SSE2__)
    if (sizeof(T) % 16 == 0 && reinterpret_cast<uintptr_t>(first) % 16 == 0) {
      constexpr size_t kWords = sizeof(T) / 16;
      __m128i words[kWords ? kWords : 1];
      std::memcpy(words, &value, sizeof(T));
      char* out = reinterpret_cast<char*>(first);
      for (size_t i = 0; i < n; ++i)
        for (size_t w = 0; w < kWords; ++w)
          _mm_stream_si128(reinterpret_cast<__m128i*>(out + (i * kWords + w) * 16), words[w]);
      _mm_sfence();
      return;
    }
#endif
    for (size_t i = 0; i < n; ++i) new (first + i) T(value);
  }

  // Room for n elements in all (deferred copies may have none yet).
  void allocate(size_t n) const {
    T* grown = static_cast<T*>(std::realloc(data_, n * sizeof(T)));
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = n;
  }
  // Room for n more, growing geometrically.
  void makeRoom(size_t n) {
    if (size_ + n <= capacity_) return;
    size_t grown = capacity_ ? capacity_ * 2 : 8;
    if (grown < size_ + n) grown = size_ + n;
    reserve(grown);
  }

  // Mutable: reading deferred copies allocates and writes them.
  mutable T* data_ = nullptr;
  size_t size_ = 0;
  mutable size_t capacity_ = 0;
  mutable size_t pendingFrom_ = kNoPending;  // deferred copies from here to the end
  T pendingValue_{};
  Numbering pendingNumber_ = nullptr;
};
