"""The web as the program sees it in end-to-end tests: one HTTPS server (and
one plain HTTP server) answering for every host, from per-host routes or from
a folder of pages per host, recording every request it sees."""

import mimetypes
import os
import socket
import ssl
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


@dataclass
class Request:
    scheme: str
    host: str
    method: str
    path: str  # with the query, as sent
    headers: dict
    body: bytes = b""


@dataclass
class Response:
    status: int = 200
    headers: dict = field(default_factory=dict)
    body: bytes | str = b""


def redirect(location, status=302):
    return Response(status, {"Location": location})


def as_response(answer):
    """Routes may answer with a Response, a (status, headers, body) tuple or
    just a body (an HTML page)."""
    if isinstance(answer, Response):
        return answer
    if isinstance(answer, tuple):
        return Response(*answer)
    return Response(200, {"Content-Type": "text/html; charset=utf-8"}, answer)


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False  # the web view keeps connections open
    tls = None

    def finish_request(self, request, client_address):
        if not self.tls:
            return super().finish_request(request, client_address)
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.web.record_tls_failure(error)
            return None
        self.web.opened(request)
        try:
            return super().finish_request(request, client_address)
        finally:
            self.web.closed(request)
            request.close()

    def handle_error(self, request, client_address):
        pass  # clients hanging up are not test failures


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        request = Request(
            scheme="https" if self.server.tls else "http",
            host=(self.headers.get("Host") or "").rsplit(":", 1)[0].lower(),
            method=self.command, path=self.path, headers=dict(self.headers.items()),
            body=self.rfile.read(length) if length else b"")
        response = self.server.web.answer(request)
        body = response.body.encode() if isinstance(response.body, str) else response.body
        self.send_response(response.status)
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = serve

    def log_message(self, *arguments):
        pass


class WebServer:
    """routes: host -> path -> answer, or a callable taking the Request and
    returning an answer (see as_response). A path without a query matches
    every query. Hosts without a route fall back to pages/<host>/<path>.
    make_socket_here runs a function where the listening sockets must be
    made (inside the test network namespace)."""

    def __init__(self, certificate, key, routes=None, pages=None,
                 https_port=443, http_port=80, make_socket_here=lambda make: make()):
        self.routes = routes if routes is not None else {}
        self.pages = pages
        self.lock = threading.Lock()
        self.seen = []
        self.tls_failures = []
        self.connections = set()  # the HTTPS connections open now
        self.https_port = https_port
        self.make_socket_here = make_socket_here
        self.tls = self._tls(certificate, key)
        self.servers = make_socket_here(lambda: [
            _Server(("127.0.0.1", https_port), _Handler),
            _Server(("127.0.0.1", http_port), _Handler)])
        self.servers[0].tls = self.tls
        for server in self.servers:
            self._serve(server)

    @staticmethod
    def _tls(certificate, key):
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certificate, key)
        tls.set_alpn_protocols(["http/1.1"])
        return tls

    def _serve(self, server):
        server.web = self
        threading.Thread(target=server.serve_forever, args=(0.1,), daemon=True).start()

    def opened(self, connection):
        with self.lock:
            self.connections.add(connection)

    def closed(self, connection):
        with self.lock:
            self.connections.discard(connection)

    def refuse_connections(self):
        """The HTTPS server goes away, as a service that is down: its open
        connections are cut and new ones refused until accept_connections."""
        server = self.servers[0]
        server.shutdown()
        server.server_close()
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def accept_connections(self):
        """The HTTPS server is back, on the same port."""
        server = self.make_socket_here(lambda: _Server(("127.0.0.1", self.https_port), _Handler))
        server.tls = self.tls
        self.servers[0] = server
        self._serve(server)

    def use_certificate(self, certificate, key):
        """New connections get this certificate (and its key) from now on."""
        self.tls = self.servers[0].tls = self._tls(certificate, key)

    def answer(self, request):
        with self.lock:
            self.seen.append(request)
        routes = self.routes.get(request.host, {})
        bare_path = urlsplit(request.path).path
        route = routes.get(request.path, routes.get(bare_path))
        if route is not None:
            return as_response(route(request) if callable(route) else route)
        return self.page(request.host, bare_path)

    def page(self, host, path):
        if self.pages and host:
            root = os.path.realpath(os.path.join(self.pages, host))
            file = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if os.path.isdir(file):
                file = os.path.join(file, "index.html")
            if file.startswith(root + os.sep) and os.path.isfile(file):
                kind = mimetypes.guess_type(file)[0] or "text/html"
                if kind.startswith("text/"):
                    kind += "; charset=utf-8"
                with open(file, "rb") as page:
                    return Response(200, {"Content-Type": kind}, page.read())
        return Response(404, {"Content-Type": "text/plain"}, "not found\n")

    def requests(self, host=None, path=None):
        """What the servers saw so far, optionally only for one host and path
        (a path without a query matches every query)."""
        with self.lock:
            seen = list(self.seen)
        return [r for r in seen if (host is None or r.host == host) and
                (path is None or path in (r.path, urlsplit(r.path).path))]

    def record_tls_failure(self, error):
        with self.lock:
            self.tls_failures.append(str(error))

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
