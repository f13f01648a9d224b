#pragma once
// The service's protocol spoken directly, without the suite's client, as an attacker or a
// faulty client would speak it: requests built byte by byte (far too large to build as
// messages), any session token, any method. For the service's fault tests and benchmarks.
#include "ModuleSession.h"
#include "ServiceProcess.h"

#include "BorvanAppServer.pb.h"

#include <QFile>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <memory>
#include <string>

namespace RawService {

// A field of protobuf's wire format, built by hand: a request far too large to build as
// messages in the test.
inline std::string varint(std::uint64_t value)
{
    std::string out;
    do {
        unsigned char byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(char(byte));
    } while (value);
    return out;
}

inline std::string field(int number, const std::string& payload)
{
    return varint(std::uint64_t(number) << 3 | 2) + varint(payload.size()) + payload;
}

// An ApplyUpdates request of one delta row holding count empty values.
inline std::string emptyValueFlood(std::size_t count)
{
    std::string values;
    values.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        values.append("\x0a\x00", 2);
    return field(2, "DtsPNmLqmre") + field(3, field(2, field(3, values)));
}

// An ApplyUpdates request of rows delta rows, each of values empty values: each row within
// what a row may hold, the whole far past what decoding may take.
inline std::string emptyRows(int rows, int values)
{
    std::string row;
    for (int v = 0; v < values; ++v)
        row.append("\x0a\x00", 2);
    row = field(2, field(3, row));
    std::string delta;
    delta.reserve(row.size() * std::size_t(rows));
    for (int r = 0; r < rows; ++r)
        delta += row;
    return field(2, "DtsPNmLqmre") + field(3, delta);
}

// An Invoke request of count empty arguments.
inline std::string emptyArguments(std::size_t count)
{
    std::string out = field(2, "BuscarPathProgramaArreglo");
    out.reserve(out.size() + count * 2);
    for (std::size_t i = 0; i < count; ++i)
        out.append("\x1a\x00", 2);
    return out;
}

// The service's protocol spoken directly, without the suite's client.
class TClient {
public:
    TClient(const TServiceProcess& service, const QString& address)
        : TClient(pemOf(service.Certificate().CertificateFile), address)
    {
    }
    // A client that trusts the authority (PEM) alone.
    TClient(const std::string& authorityPem, const QString& address)
    {
        grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = authorityPem;
        grpc::ChannelArguments args;
        args.SetMaxSendMessageSize(512 << 20);
        args.SetSslTargetNameOverride("localhost");
        m_channel = grpc::CreateCustomChannel(address.toStdString(), grpc::SslCredentials(tls), args);
        m_stub = std::make_unique<grpc::GenericStub>(m_channel);
    }

    grpc::Status Call(const char* method, const std::string& request, const std::string& session = {},
                      std::string* reply = nullptr, int timeoutMs = 20000)
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs));
        if (!session.empty())
            context.AddMetadata("borvan-session", session);
        grpc::Slice slice(request);
        grpc::ByteBuffer buffer(&slice, 1);
        grpc::CompletionQueue queue;
        // A method of the service by its name, or any other by its whole path.
        const std::string path = method[0] == '/' ? std::string(method) : std::string("/borvan.remote.AppServer/") + method;
        auto call = m_stub->PrepareUnaryCall(&context, path, buffer, &queue);
        call->StartCall();
        grpc::ByteBuffer response;
        grpc::Status status;
        call->Finish(&response, &status, reinterpret_cast<void*>(1));
        void* tag = nullptr;
        bool ok = false;
        queue.Next(&tag, &ok);
        if (reply && status.ok()) {
            std::vector<grpc::Slice> slices;
            (void)response.Dump(&slices);
            reply->clear();
            for (const grpc::Slice& s : slices)
                reply->append(reinterpret_cast<const char*>(s.begin()), s.size());
        }
        return status;
    }

    // A session's token; empty when the login is refused (status says why).
    std::string Login(const QString& user, const QString& password, grpc::Status* status = nullptr,
                      const std::string& serverClass = TestDatabases::kModuleServerGuid.toStdString())
    {
        borvan::remote::OpenSessionRequest request;
        request.set_server_class(serverClass);
        request.set_user(user.toStdString());
        request.set_password(password.toStdString());
        std::string bytes;
        const grpc::Status result = Call("OpenSession", request.SerializeAsString(), {}, &bytes);
        if (status)
            *status = result;
        borvan::remote::OpenSessionReply reply;
        return result.ok() && reply.ParseFromString(bytes) ? reply.session() : std::string();
    }

    static std::string pemOf(const QString& file)
    {
        QFile pem(file);
        pem.open(QIODevice::ReadOnly);
        return pem.readAll().toStdString();
    }

private:
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<grpc::GenericStub> m_stub;
};

} // namespace RawService
