#include "base/background_work.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <utility>

namespace vexa::base {

namespace {

boost::asio::thread_pool& background_pool() {
  // Two threads at least, so one long job (an RSA key) does not hold up every short one.
  static boost::asio::thread_pool pool(std::max(2U, std::thread::hardware_concurrency()));
  return pool;
}

boost::asio::thread_pool& waiting_pool() {
  // Its threads sleep most of the time; enough of them that a few stuck peers leave room for others.
  static boost::asio::thread_pool pool(8);
  return pool;
}

}  // namespace

void run_in_background(std::function<void()> work) { boost::asio::post(background_pool(), std::move(work)); }

void run_waiting_in_background(std::function<void()> work) { boost::asio::post(waiting_pool(), std::move(work)); }

}  // namespace vexa::base
