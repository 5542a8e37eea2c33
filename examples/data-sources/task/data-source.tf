data "quern_task" "me" {}

output "task" {
  value = data.quern_task.me.enabled ? "task ${data.quern_task.me.id}: ${data.quern_task.me.prompt}" : "not a task build"
}
