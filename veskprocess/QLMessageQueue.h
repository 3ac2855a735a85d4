// A named queue of fixed-size records of type T, as the library and its owner
// process exchange them.
#ifndef QLVESKPROCESS_QLMESSAGEQUEUE_H
#define QLVESKPROCESS_QLMESSAGEQUEUE_H

#include <string>

namespace Quellora {

template <typename T>
class QLMessageQueue {
public:
    explicit QLMessageQueue(const std::string& name) : name_(name) {}
    virtual ~QLMessageQueue() {}

    // Opens (or for the owning side makes) the queue; true when it is open.
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    virtual bool send(const T& message) = 0;
    // Waits for the next record; `seconds` 0 or less waits without limit.
    virtual bool receive(T& message, int seconds) = 0;
    virtual void close() = 0;

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

}  // namespace Quellora

#endif
