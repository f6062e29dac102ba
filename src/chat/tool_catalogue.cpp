/*
 * Declares the built-in tools as JSON schemas and joins them with the running servers' tools into
 * the list and routes of one turn. Small helpers build the schemas from the inside out: single
 * properties, then objects with their required names, then whole tools. Server tools go into the
 * list under their offered names, with a route back to the server and its own tool name. Built-ins
 * get no route, and that is how a later lookup tells the two kinds apart.
 */
#include "chat/tool_catalogue.hpp"

#include <string>

#include "chat/tool_servers.hpp"

namespace orlo::chat {

namespace {

using json = nlohmann::json;

// The double braces make an object, since nlohmann::json reads a list of pairs that start with a
// string as keys and values. Callers add further keys such as "items" or "minimum" to the result
// afterwards.
json prop(const char* type, const char* description) { return json{{"type", type}, {"description", description}}; }

json prop_enum(const char* description, std::initializer_list<const char*> values) {
  json p = prop("string", description);
  // Set to an array first, so that "enum" is there as a list even for no values.
  p["enum"] = json::array();
  for (const char* v : values) p["enum"].push_back(v);
  return p;
}

// An object schema; `required` lists names in their declared order.
json object_schema(json properties, std::initializer_list<const char*> required) {
  // The properties are stored sorted by key, whatever order the caller writes, while the required
  // array keeps its order: title, goal, steps stays so there, but the properties come out as goal,
  // steps, title. "required" is written as an empty array when no name is given.
  json s{{"type", "object"}, {"properties", std::move(properties)}, {"required", json::array()}};
  for (const char* r : required) s["required"].push_back(r);
  return s;
}

mcp::McpTool tool(const char* name, const char* description, json schema) {
  return mcp::McpTool{name, description, std::move(schema)};
}

}  // namespace

// running_server_tools also calls this, to reserve the names. A tool added here therefore bars
// servers from offering its name without a second list to update.
std::vector<mcp::McpTool> builtin_tools() {
  // The larger schemas are built ahead of the list because prop sets only a type and a
  // description. Each is moved into the one tool that uses it, so a second tool needing the same
  // schema would have to take a copy before that move.
  json tags = prop("array", "Categorization tags (e.g. ['marketing', 'whatsapp', 'campaigns'])");
  tags["items"] = json{{"type", "string"}};

  // Only the action and the description are required, because a step need not call a tool. The
  // server, tool and parameters may be left out, or the two names given as empty strings.
  json step_item =
      object_schema({{"action", prop("string", "What this step does")},
                     {"server_id", prop("string", "MCP server ID if this step uses a tool (empty string if not)")},
                     {"tool_name", prop("string", "MCP tool name to call (empty string if not a tool step)")},
                     {"parameters", prop("object", "Parameters to pass to the tool")},
                     {"description", prop("string", "Human-readable description of this step")}},
                    {"action", "description"});
  json procedure_steps = prop("array", "Ordered list of steps in the procedure");
  procedure_steps["items"] = std::move(step_item);
  json procedure =
      object_schema({{"id", prop("string", "Unique identifier (kebab-case, e.g. 'create-whatsapp-campaign')")},
                     {"name", prop("string", "Human-readable name")},
                     {"description", prop("string", "What this procedure accomplishes")},
                     {"trigger", prop("string", "Natural language trigger phrase (e.g. 'create a whatsapp campaign')")},
                     {"steps", std::move(procedure_steps)}},
                    {"id", "name", "description", "trigger", "steps"});
  // object_schema takes no description of its own, so the one for this nested object is added
  // afterwards.
  procedure["description"] = "The procedure definition";

  // Unlike the steps of a procedure, these carry no tool call, only a title and a description,
  // both required.
  json plan_steps = prop("array", "Ordered list of steps to complete the plan");
  plan_steps["items"] = object_schema(
      {{"title", prop("string", "Step title")}, {"description", prop("string", "What this step does and how")}},
      {"title", "description"});

  json progress = prop("integer", "Percentage complete (0-100)");
  // Both bounds are inclusive. They tell the model the range; nothing here checks a value that
  // comes back.
  progress["minimum"] = 0;
  progress["maximum"] = 100;

  std::vector<mcp::McpTool> tools;
  // One slot for each push_back below, which spares the vector from growing. Adding a tool without
  // raising the number still works.
  tools.reserve(15);
  // The default for `init_git` is stated only in its description, not as a schema key, so a call
  // may come without the value and the code that runs the tool has to supply it.
  tools.push_back(tool(
      "orlo_create_workspace",
      "Create a new project directory, optionally initialize git, and register it as an ORLO workspace. Use this when "
      "setting up a new project from scratch.",
      object_schema({{"path", prop("string", "Absolute path for the new project directory")},
                     {"name", prop("string", "Display name for the workspace")},
                     {"init_git", prop("boolean", "Initialize a git repository in the directory (default: true)")}},
                    {"path", "name"})));
  // Only the command is required, so a call may arrive without `cwd`.
  tools.push_back(tool(
      "orlo_run_command",
      "Run a shell command in a specified working directory. Use for npm install, pip install, docker commands, git "
      "operations, running migrations, etc. Commands that modify the system require user approval.",
      object_schema({{"command", prop("string", "The shell command to execute")},
                     {"cwd", prop("string", "Working directory to run the command in")}},
                    {"command"})));
  tools.push_back(tool("orlo_write_file",
                       "Create or overwrite a file at the given path. Parent directories are created automatically. "
                       "Use this to scaffold project files.",
                       object_schema({{"path", prop("string", "Absolute path to the file to write")},
                                      {"content", prop("string", "File content to write")}},
                                     {"path", "content"})));
  tools.push_back(tool("orlo_read_file",
                       "Read the contents of a file. Use this to inspect existing files, templates, or configurations.",
                       object_schema({{"path", prop("string", "Absolute path to the file to read")}}, {"path"})));
  tools.push_back(tool("orlo_list_directory",
                       "List files and directories at the given path. Returns names with trailing / for directories.",
                       object_schema({{"path", prop("string", "Absolute path to the directory to list")}}, {"path"})));
  // The pack tools build on one another: the ID returned from here is the `pack_id` that the tools
  // for context, procedures, commands and loading ask for.
  tools.push_back(tool(
      "orlo_create_skill_pack",
      "Create a new skill pack with a name, description, and tags. Returns the pack ID needed for adding content. Use "
      "this when the user wants to create a reusable workflow or automation.",
      object_schema(
          {{"name", prop("string", "Human-readable name for the skill pack (e.g. 'WhatsApp Campaign Builder')")},
           {"description", prop("string", "Brief description of what this skill pack does")},
           {"tags", std::move(tags)}},
          {"name", "description"})));
  tools.push_back(tool(
      "orlo_add_skill_context",
      "Add a context/knowledge file to a skill pack. Context files provide domain knowledge that gets injected into "
      "ORLO's prompts when the pack is loaded. Use markdown format.",
      object_schema({{"pack_id", prop("string", "The skill pack ID (returned from orlo_create_skill_pack)")},
                     {"filename", prop("string", "Filename for the context file (e.g. 'whatsapp-best-practices.md')")},
                     {"content", prop("string", "The context/knowledge content in markdown format")}},
                    {"pack_id", "filename", "content"})));
  tools.push_back(
      tool("orlo_add_skill_procedure",
           "Add a step-by-step procedure to a skill pack. Procedures define automated workflows with "
           "ordered steps that can use MCP tools.",
           object_schema({{"pack_id", prop("string", "The skill pack ID")}, {"procedure", std::move(procedure)}},
                         {"pack_id", "procedure"})));
  // `procedure_id` refers to the "id" inside the procedure object passed to
  // orlo_add_skill_procedure, so the two descriptions must keep speaking of the same value.
  tools.push_back(tool(
      "orlo_add_skill_command",
      "Add a trigger command that maps a natural language phrase to a procedure. When the user says the trigger "
      "phrase, the linked procedure runs.",
      object_schema({{"pack_id", prop("string", "The skill pack ID")},
                     {"trigger", prop("string", "Natural language trigger phrase (e.g. 'build whatsapp campaign')")},
                     {"procedure_id", prop("string", "ID of the procedure to run when triggered")},
                     {"description", prop("string", "What this command does")}},
                    {"pack_id", "trigger", "procedure_id"})));
  // The model gives no step IDs here. orlo_update_plan_step names a step by an ID such as
  // 'step-1', which thus has to come from the code that stores the plan.
  tools.push_back(tool(
      "orlo_create_plan",
      "Create a structured plan with numbered steps. Use this when tackling any multi-step task — coding projects, "
      "marketing campaigns, reports, audits. Show the plan to the user before executing. Each step should be concrete "
      "and actionable.",
      object_schema({{"title", prop("string", "Short title for the plan (e.g. 'Build React Dashboard')")},
                     {"goal", prop("string", "What this plan achieves when complete")},
                     {"steps", std::move(plan_steps)}},
                    {"title", "goal", "steps"})));
  tools.push_back(
      tool("orlo_update_plan_step",
           "Update the status of a plan step. Call this as you begin each step (status: active), complete it (status: "
           "done), or if it fails (status: failed). This keeps the user informed of progress.",
           object_schema({{"step_id", prop("string", "The step ID (e.g. 'step-1', 'step-2')")},
                          {"status", prop_enum("New status for this step", {"active", "done", "failed", "skipped"})},
                          {"result", prop("string", "Summary of what was accomplished or why it failed")}},
                         {"step_id", "status"})));
  // Written out by hand because the tool takes no arguments. json::object() is needed: empty
  // braces passed as the properties would become null, which is not a valid "properties" value.
  tools.push_back(tool("orlo_get_plan",
                       "Get the current plan and its progress. Use this to check what's been done and what's next.",
                       json{{"type", "object"}, {"properties", json::object()}}));
  tools.push_back(tool("orlo_load_skill_pack",
                       "Load a skill pack so it becomes active. The pack's context and procedures will be available "
                       "immediately. Use this after building a pack so the user can test it right away.",
                       object_schema({{"pack_id", prop("string", "The skill pack ID to load")}}, {"pack_id"})));
  // The prompt has to hold everything the task needs, as its description tells the model that the
  // chat history is not passed on. The task type may be left out.
  tools.push_back(tool(
      "orlo_background_task",
      "Start a long-running task in the background so the user can keep chatting. Use for tasks that will take more "
      "than 30 seconds: site builds, multi-page reports, deep web research, document creation. Returns immediately "
      "with a task ID. The task runs independently with its own AI context and reports progress on the dashboard.",
      object_schema(
          {{"title", prop("string", "Short title for the task (shown in dashboard)")},
           {"prompt", prop("string",
                           "Full detailed instructions for the background task. Be very specific — this runs in a "
                           "separate context without the current chat history.")},
           {"task_type", prop_enum("Category of work", {"site_build", "report", "research", "document", "general"})}},
          {"title", "prompt"})));
  tools.push_back(tool("orlo_update_task_progress",
                       "Report progress on the current background task. Only available inside background tasks.",
                       object_schema({{"progress", std::move(progress)},
                                      {"label", prop("string", "Description of what you are doing now")}},
                                     {"progress", "label"})));
  return tools;
}

OfferedTools collect_available_tools(shell::App& app) {
  OfferedTools out;
  for (ServerTool& t : running_server_tools(app)) {
    // The route must be made before the moves below: it copies the server's own tool name, which
    // is overwritten two lines on. If servers "a" and "b" both offer "search", the first is listed
    // as "a__search" and its route holds "a" and "search". Only the ID is kept, not the server
    // itself, so route_offered_tool looks the server up again at call time and notices if it has
    // stopped.
    out.routes.emplace(t.offered_name, OfferedServerTool{std::move(t.server_id), t.tool.name});
    out.tools.push_back(std::move(t.tool));
    out.tools.back().name = std::move(t.offered_name);
  }
  std::vector<mcp::McpTool> builtins = builtin_tools();
  // Appended last and without routes, so route_offered_tool answers an empty optional for these
  // names instead of an error. Their names cannot clash with those above, which were chosen with
  // the built-in names already taken. The move iterators spare copying the nested schemas.
  out.tools.insert(out.tools.end(), std::make_move_iterator(builtins.begin()), std::make_move_iterator(builtins.end()));
  return out;
}

}  // namespace orlo::chat
