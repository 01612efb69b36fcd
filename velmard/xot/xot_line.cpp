#include "xot/xot_line.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "xot/connection.h"

namespace velmard::xot {

bool XotLine::open(std::string *why) {
  close();
  if (!listen_at_.empty()) {
    listener_.reset(listen_socket(listen_at_, why));
    if (!listener_.valid()) return false;
  }
  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) {
    *why = "epoll_create1 failed";
    close();
    return false;
  }
  if (listener_.valid()) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_.get();
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &ev);
  }
  return true;
}

void XotLine::close() {
  listener_.reset();
  epoll_.reset();
}

short XotLine::events() const {
  return POLLIN;
}

} // namespace velmard::xot
