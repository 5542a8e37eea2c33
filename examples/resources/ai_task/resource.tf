resource "quern_agent" "dev" {
  os   = "linux"
  arch = "amd64"
}

# The chat interface of the coding agent, served inside the workspace.
resource "quern_app" "chat" {
  agent_id     = quern_agent.dev.id
  slug         = "chat"
  display_name = "Coding agent"
  url          = "http://localhost:3284"
}

# Marks the template as able to run tasks; the app shows the task's progress.
resource "quern_ai_task" "task" {
  app_id = quern_app.chat.id
}

output "task_prompt" {
  value = quern_ai_task.task.prompt
}
