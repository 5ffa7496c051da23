// Signals and slots: a signal calls member functions of the objects connected
// to it. Connected objects derive from has_slots, which disconnects them when
// they are destroyed; a destroyed signal makes its objects forget it.
#pragma once

#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <set>

namespace sigslot {

// Lock policy for signals used from one thread only.
class single_threaded {
 public:
  // Both calls are empty, so code that holds this lock can reenter the same signal or object
  // without blocking.
  void lock() {}
  void unlock() {}
};

class has_slots_interface;

// The side of a signal that has_slots sees: duplicateSlot() serves its copy constructor and
// disconnectSlot() its disconnectAll().
class _signal_base_interface {
 public:
  virtual ~_signal_base_interface() = default;
  virtual void disconnectSlot(has_slots_interface* object) = 0;
  virtual void duplicateSlot(const has_slots_interface* oldObject, has_slots_interface* newObject) = 0;
};

class has_slots_interface {
 public:
  virtual void signalConnect(_signal_base_interface* sender) = 0;
  virtual void signalDisconnect(_signal_base_interface* sender) = 0;
  virtual void disconnectAll() = 0;

 protected:
  // Protected, so that outside code cannot delete an object through this interface.
  virtual ~has_slots_interface() = default;
};

// Remembers the signals connected to the object, so that the two ends can be unlinked whichever is
// destroyed first. Deriving from the policy makes the object its own lock.
template <class mt_policy = single_threaded>
class has_slots : public has_slots_interface, public mt_policy {
 public:
  has_slots() = default;
  // A copy is connected wherever the original is.
  has_slots(const has_slots& other) : has_slots_interface(), mt_policy() {
    // lock() is not const, hence the cast; the lock keeps the other object's sender set stable
    // while it is walked.
    std::lock_guard<mt_policy> lock(const_cast<has_slots&>(other));
    for (_signal_base_interface* sender : other.senders_) {
      sender->duplicateSlot(&other, this);
      // duplicateSlot() does not report back through signalConnect(), so the copy records the
      // sender itself.
      senders_.insert(sender);
    }
  }
  has_slots& operator=(const has_slots&) = delete;
  ~has_slots() override { disconnectAll(); }

  void signalConnect(_signal_base_interface* sender) override {
    std::lock_guard<mt_policy> lock(*this);
    senders_.insert(sender);
  }
  void signalDisconnect(_signal_base_interface* sender) override {
    std::lock_guard<mt_policy> lock(*this);
    senders_.erase(sender);
  }
  void disconnectAll() override {
    std::lock_guard<mt_policy> lock(*this);
    // disconnectSlot() drops the signal's connections without calling signalDisconnect(), which
    // would erase from senders_ during this loop.
    for (_signal_base_interface* sender : senders_) sender->disconnectSlot(this);
    senders_.clear();
  }

 private:
  // Being a set, it holds one entry for a signal even when that signal has two connections to the
  // object.
  std::set<_signal_base_interface*> senders_;
};

template <class mt_policy>
class _connection_base0 {
 public:
  virtual ~_connection_base0() = default;
  virtual has_slots_interface* getdest() const = 0;
  virtual void emit() = 0;
  virtual std::unique_ptr<_connection_base0> duplicate(has_slots_interface* newDest) const = 0;
};

template <class dest_type, class mt_policy>
class _connection0 final : public _connection_base0<mt_policy> {
 public:
  _connection0(has_slots_interface* object, void (dest_type::*memberFunction)())
      : object_(object), memberFunction_(memberFunction) {}

  has_slots_interface* getdest() const override { return object_; }
  // Cast on use: a copy is connected while it is still being constructed.
  void emit() override { (static_cast<dest_type*>(object_)->*memberFunction_)(); }
  // newDest must be a dest_type as well, because emit() casts to it unchecked.
  std::unique_ptr<_connection_base0<mt_policy>> duplicate(has_slots_interface* newDest) const override {
    return std::make_unique<_connection0>(newDest, memberFunction_);
  }

 private:
  has_slots_interface* object_;
  void (dest_type::*memberFunction_)();
};

// Connection list and bookkeeping of a signal without arguments.
template <class mt_policy>
class _signal_base0 : public _signal_base_interface, public mt_policy {
 public:
  _signal_base0() = default;
  _signal_base0(const _signal_base0&) = delete;
  _signal_base0& operator=(const _signal_base0&) = delete;
  ~_signal_base0() override { disconnectAll(); }

  bool isEmpty() {
    std::lock_guard<mt_policy> lock(*this);
    return connected_.empty();
  }

  void disconnectAll() {
    std::lock_guard<mt_policy> lock(*this);
    // An object with two connections is told twice; the second erase finds nothing and changes
    // nothing.
    for (auto& connection : connected_) connection->getdest()->signalDisconnect(this);
    connected_.clear();
  }

  void disconnect(has_slots_interface* object) {
    std::lock_guard<mt_policy> lock(*this);
    // The object is told only if a connection was really removed; one that was not connected is
    // left untouched.
    if (eraseConnectionsOf(object)) object->signalDisconnect(this);
  }

  void disconnectSlot(has_slots_interface* object) override {
    std::lock_guard<mt_policy> lock(*this);
    eraseConnectionsOf(object);
  }

  void duplicateSlot(const has_slots_interface* oldObject, has_slots_interface* newObject) override {
    std::lock_guard<mt_policy> lock(*this);
    // Walk only the connections present now; the copies go to the end.
    auto end = connected_.end();
    for (auto it = connected_.begin(); it != end; ++it) {
      if ((*it)->getdest() == oldObject) connected_.push_back((*it)->duplicate(newObject));
    }
  }

 protected:
  using ConnectionList = std::list<std::unique_ptr<_connection_base0<mt_policy>>>;
  // Owns the connections, but not the objects they point to.
  ConnectionList connected_;

 private:
  // Removes all connections of the object, not just the first, because the object keeps a single
  // entry per signal.
  bool eraseConnectionsOf(const has_slots_interface* object) {
    return connected_.remove_if([object](const auto& c) { return c->getdest() == object; }) > 0;
  }
};

template <class mt_policy = single_threaded>
class signal0 : public _signal_base0<mt_policy> {
 public:
  template <class dest_type>
  void connect(dest_type* object, void (dest_type::*memberFunction)()) {
    std::lock_guard<mt_policy> lock(*this);
    // Duplicates are not checked: connecting the same member function twice makes emit() call it
    // twice.
    this->connected_.push_back(std::make_unique<_connection0<dest_type, mt_policy>>(object, memberFunction));
    object->signalConnect(this);
  }

  // Calls every connection in connection order.
  void emit() {
    std::lock_guard<mt_policy> lock(*this);
    for (auto it = this->connected_.begin(); it != this->connected_.end();) {
      // Advanced before the call, since a slot may disconnect itself or destroy its object, which
      // erases the current list node.
      auto current = it++;
      (*current)->emit();
    }
  }
  void operator()() { emit(); }
};

}  // namespace sigslot
