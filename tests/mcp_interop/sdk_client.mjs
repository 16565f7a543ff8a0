// Drives an MCP server with the official client over Streamable HTTP and prints what it saw as one JSON line.
//
//   node sdk_client.mjs <plan.json>
//
// The plan: {"url": ..., "headers": {...}, "steps": [...]} where each step is {"list": true} (the tool names in
// order) or {"call": name, "arguments": {...}} (the call's result as the client parsed it). The report:
// {"connected": true, "server": {...}, "protocolVersion": ..., "steps": [...]}, or
// {"connected": false, "status": <HTTP status or -1>, "error": ...} when the handshake was refused. A step that
// throws ends the run with {"connected": true, ..., "failed": {"step": index, "error": ...}}.
//
// The client numbers its requests from 0, so a successful handshake shows that the server echoed id 0.
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const plan = JSON.parse(readFileSync(process.argv[2], "utf8"));
const report = {};

const transport = new StreamableHTTPClientTransport(new URL(plan.url), {
  requestInit: { headers: plan.headers ?? {} },
});
const client = new Client({ name: "vexo-interop-test", version: "1.0.0" });

try {
  await client.connect(transport);
  report.connected = true;
  report.server = client.getServerVersion();
  report.protocolVersion = transport.protocolVersion ?? null;
} catch (error) {
  report.connected = false;
  report.status = typeof error?.code === "number" ? error.code : -1;
  report.error = String(error?.message ?? error);
}

if (report.connected) {
  report.steps = [];
  for (const [index, step] of (plan.steps ?? []).entries()) {
    try {
      if (step.list) {
        const listed = await client.listTools();
        report.steps.push(listed.tools.map((tool) => tool.name));
      } else {
        report.steps.push(await client.callTool({ name: step.call, arguments: step.arguments ?? {} }));
      }
    } catch (error) {
      report.failed = { step: index, error: String(error?.message ?? error) };
      break;
    }
  }
  await client.close();
}

process.stdout.write(JSON.stringify(report) + "\n");
