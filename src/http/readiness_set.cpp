#include "http/readiness_set.hpp"

#include <sys/epoll.h>

#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <utility>

#include "http/connection.hpp"
#include "http/handler_memory.hpp"

// Registration, removal and the one wait on the set: every wake-up hands each connection that
// became readable to the read or the idle watch waiting on it.
namespace tps {
namespace {

// Readiness taken from the set per epoll_wait; a wake-up that finds more asks again.
constexpr std::size_t EVENTS_PER_CALL = 64;

int make_epoll_set() {
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "epoll_create1");
    }
    return set;
}

std::uint64_t key_of(std::uint32_t slot, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32U) | slot;
}

}  // namespace

ReadinessSet::ReadinessSet(boost::asio::io_context& context)
    : context_(context), descriptor_(context, make_epoll_set()) {}

ReadinessSet::~ReadinessSet() {
    // Two passes: no connection calls back into the set while its wait is dropped, even when
    // dropping it ends that connection or another.
    std::vector<Connection*> held;
    for (const Slot& slot : slots_) {
        if (slot.connection != nullptr) {
            slot.connection->readiness = nullptr;
            held.push_back(slot.connection);
        }
    }
    slots_.clear();
    std::vector<Connection::ReadinessWait> dropped;
    dropped.reserve(held.size());
    for (Connection* connection : held) {
        dropped.push_back(std::move(connection->on_readable));
    }
}

bool ReadinessSet::add(Connection& connection) {
    if (free_slots_.empty()) {
        free_slots_.push_back(static_cast<std::uint32_t>(slots_.size()));
        slots_.emplace_back();
    }
    const std::uint32_t slot = free_slots_.back();
    epoll_event event{};
    // Edge-triggered: an arrival is reported once, whatever is still unread; a close, a reset
    // or an error of the socket is reported too.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = key_of(slot, slots_[slot].generation);
    if (::epoll_ctl(descriptor_.native_handle(), EPOLL_CTL_ADD, connection.socket.native_handle(),
                    &event) != 0) {
        return false;  // the slot stays free
    }
    free_slots_.pop_back();
    slots_[slot].connection = &connection;
    ++registered_;
    connection.readiness = this;
    connection.readiness_slot = slot;
    // A registration reports at once whatever is there already: a read waits for the set.
    connection.may_be_readable = false;
    if (!watching_) {
        watch();
    }
    return true;
}

void ReadinessSet::remove(Connection& connection) {
    if (connection.readiness != this) {
        return;
    }
    release(connection);
    if (connection.on_readable) {
        boost::asio::post(context_, detail::with_kept_memory(
                                        [wait = std::move(connection.on_readable)]() mutable {
                                            wait(boost::asio::error::operation_aborted);
                                        }));
    }
}

void ReadinessSet::forget(Connection& connection) {
    if (connection.readiness == this) {
        release(connection);
    }
}

void ReadinessSet::close() {
    boost::system::error_code ignored;
    descriptor_.close(ignored);
}

// Its slot goes back, under a new generation: readiness already taken for it from the set
// finds no connection there. Closing the socket takes it out of the kernel's set.
void ReadinessSet::release(Connection& connection) {
    Slot& slot = slots_[connection.readiness_slot];
    slot.connection = nullptr;
    ++slot.generation;
    free_slots_.push_back(connection.readiness_slot);
    --registered_;
    connection.readiness = nullptr;
}

void ReadinessSet::watch() {
    watching_ = true;
    descriptor_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           detail::with_kept_memory([this](boost::system::error_code error) {
                               if (error == boost::asio::error::operation_aborted) {
                                   return;  // closed: the set may be gone by now
                               }
                               watching_ = false;
                               on_ready();
                           }));
}

void ReadinessSet::on_ready() {
    std::array<epoll_event, EVENTS_PER_CALL> events{};
    int ready = 0;
    do {
        ready = ::epoll_wait(descriptor_.native_handle(), events.data(),
                             static_cast<int>(events.size()), 0);
        for (int index = 0; index < ready; ++index) {
            const epoll_event& event = events[static_cast<std::size_t>(index)];
            const auto slot = static_cast<std::uint32_t>(event.data.u64);
            const auto generation = static_cast<std::uint32_t>(event.data.u64 >> 32U);
            if (slot >= slots_.size() || slots_[slot].generation != generation ||
                slots_[slot].connection == nullptr) {
                continue;  // readiness of a connection gone meanwhile
            }
            Connection& connection = *slots_[slot].connection;
            connection.may_be_readable = true;
            if ((event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                connection.peer_ended = true;
            }
            if (connection.on_readable) {
                // Taken out first: the wait may set the next one, or end the connection.
                const auto wait = std::move(connection.on_readable);
                wait(boost::system::error_code{});
            }
        }
    } while (ready == static_cast<int>(events.size()) || (ready < 0 && errno == EINTR));
    // Watched again only while it holds connections: an empty set keeps no work pending.
    if (registered_ != 0 && !watching_ && descriptor_.is_open()) {
        watch();
    }
}

}  // namespace tps
