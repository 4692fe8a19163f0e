// The single instance of a storage manager: built on first use with the reference its creation
// hands out (the storage center takes it over), and forgotten when it is destroyed, so that the
// first use after the back-end's stop builds a new one.
#pragma once

#include <mutex>

template <class T> class CManagerInstance {
public:
    T* Get()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_pInstance)
            m_pInstance = new T(this);
        return m_pInstance;
    }
    // Called by the instance's destructor.
    void Forget(const T* instance)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_pInstance == instance)
            m_pInstance = nullptr;
    }

private:
    std::mutex m_Lock;
    T* m_pInstance = nullptr;
};
