#include "xot/xot_line.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "xot/connection.h"

namespace velmard::xot {

bool XotLine::open(std::string *why) {
  close();
  if (!listen_at_.empty()) {
    listener_ = listen_socket(listen_at_, why);
    if (listener_ < 0) return false;
  }
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    *why = "epoll_create1 failed";
    close();
    return false;
  }
  if (listener_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev);
  }
  return true;
}

void XotLine::close() {
  if (listener_ >= 0) ::close(listener_);
  if (epoll_ >= 0) ::close(epoll_);
  listener_ = epoll_ = -1;
}

short XotLine::events() const {
  return POLLIN;
}

} // namespace velmard::xot
