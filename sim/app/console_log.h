// Which lines of the device's log the console shows inline: none (the default), all, those of a level and
// more severe, or those of one tag.
#pragma once

#include <string>
#include <string_view>

namespace sim::app {

class LogFilter {
  public:
    // "on", "off", a level (error, warn, info, debug, trace or its letter E, W, I, D, T) or a tag; false
    // (with the reason) for an empty choice.
    bool set(const std::string& choice, std::string& why);
    bool shows(std::string_view line) const;
    std::string describe() const;

  private:
    enum class Mode { Off, All, Level, Tag };
    Mode mode_ = Mode::Off;
    int level_ = 0;  // index in the severity order E W I D T
    std::string tag_;
};

}  // namespace sim::app
