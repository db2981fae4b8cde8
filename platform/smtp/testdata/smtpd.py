"""An SMTP server for tests, on aiosmtpd.

Prints "PORT <n>" once it listens, then one line per event it sees, so a test
can compare the whole conversation: CONNECT, EHLO/HELO with the name,
STARTTLS (after a good handshake), AUTH with the credentials or "cancelled",
MAIL and RCPT as received, DATA with the message as a JSON string, QUIT.
"""

import argparse
import asyncio
import json
import logging
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult


def say(line):
    print(line, flush=True)


class SlowGreeting(SMTP):
    """Holds its first reply, the greeting, for a while."""

    def __init__(self, *args, greeting_delay, **kwargs):
        super().__init__(*args, **kwargs)
        self.greeting_delay = greeting_delay

    async def push(self, status):
        delay, self.greeting_delay = self.greeting_delay, 0
        if delay:
            await asyncio.sleep(delay)
        await super().push(status)


class Handler:
    def __init__(self, options):
        self.options = options

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        say(f"EHLO {hostname}")
        if self.options.reject_ehlo:
            return ["502 5.5.2 Error: command not recognized"]
        session.host_name = hostname
        if self.options.no_auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        say(f"HELO {hostname}")
        session.host_name = hostname
        return f"250 {server.hostname}"

    def handle_STARTTLS(self, server, session, envelope):
        say("STARTTLS")
        return True

    # The stock LOGIN prompts are not the usual ones; servers say "Username:".
    async def auth_LOGIN(self, server, args):
        user = await server.challenge_auth(self.options.first_prompt)
        if user is MISSING:
            say("AUTH LOGIN cancelled")
            return AuthResult(success=False, handled=True)
        password = await server.challenge_auth("Password:")
        if password is MISSING:
            say("AUTH LOGIN cancelled")
            return AuthResult(success=False, handled=True)
        return self.check("LOGIN", user, password)

    def check(self, mechanism, user, password):
        user, password = user.decode(), password.decode()
        say(f"AUTH {mechanism} {user} {password}")
        expected = (self.options.user, self.options.password)
        # Not handled: aiosmtpd answers a failure with its 535 reply.
        return AuthResult(success=(user, password) == expected, handled=False)

    async def handle_MAIL(self, server, session, envelope, address, options):
        say(" ".join([f"MAIL FROM:<{address}>", *options]))
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        say(f"RCPT TO:<{address}>")
        if address.startswith("nobody@"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        text = envelope.content.decode("utf-8")
        say("DATA " + json.dumps(text, ensure_ascii=False))
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        say("QUIT")
        return "221 Bye"


async def serve(options):
    loop = asyncio.get_running_loop()
    if options.silent:
        async def hold(reader, writer):
            say("CONNECT")
            await reader.read()  # says nothing until the client leaves
            writer.close()

        server = await asyncio.start_server(hold, options.host, 0)
    else:
        tls = None
        if options.cert:
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(options.cert, options.key)
        handler = Handler(options)

        def connection():
            say("CONNECT")
            return SlowGreeting(
                handler,
                greeting_delay=options.greeting_delay,
                hostname="peer.test",
                tls_context=tls,
                auth_require_tls=not options.auth_without_tls,
                authenticator=lambda server, session, envelope, mechanism, data: handler.check(
                    mechanism, data.login, data.password),
                enable_SMTPUTF8=options.smtputf8,
                loop=loop,
            )

        server = await loop.create_server(connection, options.host, 0)
    say(f"PORT {server.sockets[0].getsockname()[1]}")
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--cert", help="offer STARTTLS with this certificate")
    parser.add_argument("--key")
    parser.add_argument("--auth-without-tls", action="store_true")
    parser.add_argument("--no-auth", action="store_true", help="announce no AUTH extension")
    parser.add_argument("--reject-ehlo", action="store_true")
    parser.add_argument("--smtputf8", action="store_true")
    parser.add_argument("--silent", action="store_true", help="accept connections and never answer")
    parser.add_argument("--greeting-delay", type=float, default=0,
                        help="accept connections and say nothing this many seconds before greeting")
    parser.add_argument("--first-prompt", default="Username:")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    options = parser.parse_args()
    # aiosmtpd warns about its own deprecations and about every cancelled AUTH.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    sys.stdout.reconfigure(encoding="utf-8")
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
