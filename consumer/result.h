// How the consumer library reports failures: as values, never as exceptions.
//
// A command that only succeeds or fails returns an int: 0, or a negative
// error number (-EINVAL, -ENOTTY, ...) exactly as the module or the C library
// reported it. A query that yields something returns a Result<T>: the value,
// or the negative error number.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace ovrix {

template <typename T>
class Result {
public:
	Result(T value) : value_(std::move(value)) {}

	// A failure; `err` is a negative error number (a positive one is negated).
	static Result failure(int err)
	{
		Result r;
		r.error_ = err > 0 ? -err : (err == 0 ? -EIO : err);
		return r;
	}

	bool ok() const { return error_ == 0; }
	explicit operator bool() const { return ok(); }
	int error() const { return error_; }

	const T& value() const { return *value_; }
	T& value() { return *value_; }
	const T& operator*() const { return *value_; }
	T& operator*() { return *value_; }
	const T* operator->() const { return &*value_; }
	T* operator->() { return &*value_; }
	T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

private:
	Result() = default;
	std::optional<T> value_;
	int error_ = 0;
};

// "EINVAL (Invalid argument)" for -22 (or 22); "error 4095" for a number
// without a name.
std::string error_text(int err);

} // namespace ovrix
