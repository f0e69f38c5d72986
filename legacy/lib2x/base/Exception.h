// The exception the 2.x base raises for range and argument errors.
#pragma once

#include <exception>
#include <string>

namespace ynq {

class CException : public std::exception {
public:
  // The message reads "Exception [source:line] - text", at most 511 characters.
  CException(const char* text, const char* source, int line);
  ~CException() override;
  const char* what() const noexcept override;

private:
  std::string m_message;
};

} // namespace ynq
