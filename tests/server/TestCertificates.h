// A throw-away certificate authority made with the openssl tool, and server certificates from it:
// one for the right name, one for another name, one that expired, and one signed by itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ServerProcess.h"

namespace orbktest {

class CTestPki {
public:
    std::string m_Dir;
    bool m_bReady = false;

    // Certificates name sName (and 127.0.0.1).
    explicit CTestPki(const std::string& sName) : m_Name(sName)
    {
        char tmpl[] = "/tmp/orbk-pki-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        m_Dir = tmpl;
        std::ofstream(m_Dir + "/ca.cnf") << "[ca]\ndefault_ca=test\n[test]\ndatabase=" << m_Dir
                                         << "/index.txt\nnew_certs_dir=" << m_Dir << "\nserial=" << m_Dir
                                         << "/serial\ndefault_md=sha256\npolicy=any\nunique_subject=no\n"
                                         << "[any]\ncommonName=supplied\n";
        std::ofstream(m_Dir + "/index.txt");
        std::ofstream(m_Dir + "/serial") << "1000\n";
        m_bReady = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=OrbkTestCA "
                       "-days 2 -keyout ca.key -out "
                       "ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
                   Make("good", sName, false, false) && Make("other", "other." + sName, false, false) &&
                   Make("expired", sName, false, true) && Make("self", sName, true, false);
    }
    ~CTestPki() { RemoveTree(m_Dir); }
    CTestPki(const CTestPki&) = delete;
    CTestPki& operator=(const CTestPki&) = delete;

    // A server certificate for the name from an intermediate authority that the root signed:
    // Cert(kind) holds the server's certificate followed by the intermediate's, as the "full
    // chain" files that authorities hand out do.
    bool MakeChain(const std::string& kind)
    {
        const std::string issuer = kind + "-ca";
        std::ofstream(m_Dir + "/" + issuer + ".ext") << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n";
        if (!Issue(issuer, "OrbkTestIntermediate", "ca", " -days 2") || !Make(kind, m_Name, false, false, issuer))
            return false;
        std::ofstream(Cert(kind), std::ios::app) << ReadFile(Cert(issuer));
        return true;
    }

    std::string Ca() const { return m_Dir + "/ca.pem"; }
    std::string Cert(const std::string& kind) const { return m_Dir + "/" + kind + ".pem"; }
    std::string Key(const std::string& kind) const { return m_Dir + "/" + kind + ".key"; }

private:
    bool Run(const std::string& command)
    {
        return system(("cd '" + m_Dir + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool Make(const std::string& kind, const std::string& name, bool selfSigned, bool expired,
              const std::string& issuer = "ca")
    {
        std::ofstream(m_Dir + "/" + kind + ".ext")
            << "subjectAltName=DNS:" << name << ",IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        if (selfSigned)
            return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
                       " -days 2 -keyout " + kind + ".key -out " + kind + ".pem -addext subjectAltName=DNS:" + name +
                       ",IP:127.0.0.1");
        return Issue(kind, name, issuer,
                     expired ? " -startdate 20200101000000Z -enddate 20200201000000Z" : " -days 2");
    }
    // A new key and a certificate for it that the issuer signs, with the extensions of <kind>.ext.
    bool Issue(const std::string& kind, const std::string& name, const std::string& issuer, const std::string& dates)
    {
        return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
                   " -keyout " + kind + ".key -out " + kind + ".csr") &&
               Run("openssl ca -batch -notext -config ca.cnf -cert " + issuer + ".pem -keyfile " + issuer + ".key" +
                   dates + " -extfile " + kind + ".ext -in " + kind + ".csr -out " + kind + ".pem");
    }
    std::string m_Name;
};

// openssl s_server on 127.0.0.1 with the given certificate, key and protocol options.
class COpensslServer {
public:
    int m_iPort = 0;
    pid_t m_Pid = -1;

    COpensslServer(const std::string& cert, const std::string& key, const std::string& options)
    {
        m_iPort = FreePort();
        m_Pid = fork();
        if (m_Pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string accept = "127.0.0.1:" + std::to_string(m_iPort);
            std::string command =
                "exec openssl s_server -accept " + accept + " -cert '" + cert + "' -key '" + key + "' -www " + options;
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            int s = Connect(m_iPort);
            if (s >= 0) {
                close(s);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~COpensslServer()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    COpensslServer(const COpensslServer&) = delete;
    COpensslServer& operator=(const COpensslServer&) = delete;
};

// A suite whose tests trust the test authority: OpenSSL's default paths follow SSL_CERT_FILE,
// which points at it for the suite (programs the tests start inherit it).
class CTestCaSuite : public ::testing::Test {
public:
    static constexpr const char* kName = "update.orbisk.test";

protected:
    static void SetUpTestSuite()
    {
        s_pPki = new CTestPki(kName);
        setenv("SSL_CERT_FILE", s_pPki->Ca().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SSL_CERT_FILE");
        delete s_pPki;
        s_pPki = nullptr;
    }
    void SetUp() override
    {
        if (!s_pPki->m_bReady)
            GTEST_SKIP() << "openssl could not make the test certificates";
    }
    inline static CTestPki* s_pPki = nullptr;
};

}  // namespace orbktest
