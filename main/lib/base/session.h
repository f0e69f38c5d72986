// Sessions: a caller of the library with its user record.
//
// ISession has eight operations that nothing in the library calls yet; their names here
// describe only their shape. CInternalSession is the library's own administrator session
// without a name, whose operations complete at once. Sessions are shared objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "main/lib/base/user_manager.h"

namespace kwlib {

class ISession {
public:
    using Callback = std::function<void(int32_t)>;

    virtual ~ISession() = default;
    virtual int32_t Query1(int32_t a) = 0;
    virtual int32_t Query2(int32_t a) = 0;
    virtual int32_t Query3(int32_t a, int32_t b) = 0;
    virtual int32_t Request1(int32_t a, const Callback& done) = 0;
    virtual int32_t Request2(int32_t a, const Callback& done) = 0;
    virtual void Notify1(int32_t a) = 0;
    virtual void Notify2(int32_t a) = 0;
    virtual int32_t Query4() = 0;
};

class ASession : public ISession {
public:
    explicit ASession(const CUserRecord& user) : m_user(user) {}
    void Notify1(int32_t) override {}
    const CUserRecord& User() const { return m_user; }

protected:
    CUserRecord m_user;
};

class CInternalSession : public ASession {
public:
    // Use CreateInternalSession().
    explicit CInternalSession(const CUserRecord& user) : ASession(user) {}

    int32_t Query1(int32_t) override { return 0; }
    int32_t Query2(int32_t) override { return 0; }
    int32_t Query3(int32_t, int32_t) override { return 0; }
    // An empty callback raises std::bad_function_call before anything else.
    int32_t Request1(int32_t, const Callback& done) override {
        done(0);
        return 0;
    }
    int32_t Request2(int32_t, const Callback& done) override {
        done(0);
        return 0;
    }
    void Notify2(int32_t) override {}
    int32_t Query4() override { return 0; }

    void SetRole(UserRole::Enum role) { m_user.role = role; }
};

// The library's own session: role Administrator, empty name, password known and empty, zero
// digest.
inline std::shared_ptr<CInternalSession> CreateInternalSession() {
    auto session = std::make_shared<CInternalSession>(CUserRecord{});
    session->SetRole(UserRole::Administrator);
    return session;
}

}  // namespace kwlib
