// SPDX-License-Identifier: MIT
// A value shared between the GUI thread and a decoding thread where a stale reading is harmless.
#pragma once

#include <atomic>

// Reads and writes like a plain variable, as relaxed atomic loads and stores, so that a field a
// window reads while the decoding thread rewrites it is free of data races.
template <typename T> class TRelaxed {
public:
  constexpr TRelaxed(T Value = T()) noexcept : FValue(Value) {}
  TRelaxed(const TRelaxed& Other) noexcept : FValue(Other.Load()) {}
  TRelaxed& operator=(const TRelaxed& Other) noexcept {
    Store(Other.Load());
    return *this;
  }
  TRelaxed& operator=(T Value) noexcept {
    Store(Value);
    return *this;
  }
  operator T() const noexcept { return Load(); }
  T Load() const noexcept { return FValue.load(std::memory_order_relaxed); }
  void Store(T Value) noexcept { FValue.store(Value, std::memory_order_relaxed); }

private:
  std::atomic<T> FValue;
};
