// SPDX-License-Identifier: MIT
// The benchmark's workloads written with the npm package imapflow, as its users would write them.
//
//   node imapflow_bench.mjs W0..W5 --host H --port P --user U --password S [--uidvalidity V --modseq M]
//
// Prints one JSON line of what the caller received, in the fields of ostrel-bench.
import { ImapFlow } from 'imapflow';
import libmime from 'libmime';

function parseArgs(argv) {
    const options = { workload: argv[0], host: '127.0.0.1', port: 143 };
    for (let i = 1; i + 1 < argv.length; i += 2) {
        options[argv[i].replace(/^--/, '')] = argv[i + 1];
    }
    if (!/^W[0-5]$/.test(options.workload || '')) {
        console.error('usage: imapflow_bench.mjs W0..W5 --host H --port P --user U --password S');
        process.exit(2);
    }
    return options;
}

const o = parseArgs(process.argv.slice(2));
const w = o.workload;
const tally = { records: 0, bytes: 0, flags: 0, subject_chars: 0, from_chars: 0 };

// No logging (its default writes every command as JSON), no IDLE after a command. Automatic ENABLE
// would add MODSEQ to every FETCH; only W5 needs it, and there QRESYNC asks for it.
const client = new ImapFlow({
    host: o.host,
    port: Number(o.port),
    secure: false,
    doSTARTTLS: false,
    auth: { user: o.user, pass: o.password },
    logger: false,
    disableAutoIdle: true,
    disableAutoEnable: w !== 'W5',
    qresync: w === 'W5',
});

// The header fields of ostrel-bench's HeaderFields mode.
const HEADER_FIELDS = ['to', 'from', 'message-id', 'references', 'in-reply-to', 'subject', 'date'];

await client.connect();
if (w === 'W1') {
    await client.mailboxOpen('INBOX');
    for await (const message of client.fetch('1:*', { uid: true, flags: true }, { uid: true })) {
        tally.records++;
        tally.flags += message.flags ? message.flags.size : 0;
    }
} else if (w === 'W2') {
    await client.mailboxOpen('INBOX');
    const query = { uid: true, flags: true, size: true, internalDate: true, headers: HEADER_FIELDS };
    for await (const message of client.fetch('1:*', query, { uid: true })) {
        tally.records++;
        tally.flags += message.flags ? message.flags.size : 0;
        tally.bytes += message.size || 0;
        // imapflow hands the header block over as bytes; the fields are decoded with libmime.
        const headers = libmime.decodeHeaders(message.headers.toString('binary'));
        const subject = headers.subject ? libmime.decodeWords(headers.subject[0]) : '';
        const from = headers.from ? libmime.decodeWords(headers.from[0]) : '';
        tally.subject_chars += subject.length;
        tally.from_chars += from.length;
    }
} else if (w === 'W3') {
    await client.mailboxOpen('Big');
    for await (const message of client.fetch('1:*', { uid: true, source: true }, { uid: true })) {
        tally.records++;
        tally.bytes += message.source.length;
    }
} else if (w === 'W4') {
    for (const mailbox of await client.list()) {
        tally.records++;
        tally.flags += mailbox.flags ? mailbox.flags.size : 0;
    }
} else if (w === 'W5') {
    client.on('flags', event => {
        tally.records++;
        tally.flags += event.flags ? event.flags.size : 0;
    });
    await client.mailboxOpen('INBOX', { uidValidity: BigInt(o.uidvalidity), changedSince: BigInt(o.modseq) });
}
await client.logout();
console.log(JSON.stringify(tally));
