// A provider of the same shape as ours on terraform-plugin-sdk/v2, the
// library most existing Go providers are written with.
package main

import (
	"context"
	"github.com/google/uuid"
	"os"
	"runtime"
	"strings"

	"github.com/hashicorp/terraform-plugin-sdk/v2/diag"
	"github.com/hashicorp/terraform-plugin-sdk/v2/helper/schema"
	"github.com/hashicorp/terraform-plugin-sdk/v2/plugin"
)

type meta struct{ url string }

func provisioner() *schema.Resource {
	return &schema.Resource{
		Description: "Use this data source to get information about the Quern provisioner.",
		Schema: map[string]*schema.Schema{
			"os":   {Type: schema.TypeString, Computed: true, Description: "The operating system of the host."},
			"arch": {Type: schema.TypeString, Computed: true, Description: "The processor architecture of the host."},
		},
		ReadContext: func(_ context.Context, d *schema.ResourceData, _ any) diag.Diagnostics {
			d.SetId(uuid.NewString())
			_ = d.Set("os", runtime.GOOS)
			_ = d.Set("arch", runtime.GOARCH)
			return nil
		},
	}
}

func fillAgent(d *schema.ResourceData, m any) {
	token := os.Getenv("QUERN_AGENT_TOKEN")
	if token == "" {
		token = uuid.NewString()
	}
	_ = d.Set("token", token)
	url := ""
	if mm, ok := m.(*meta); ok {
		url = mm.url
	}
	script := os.Getenv("QUERN_AGENT_SCRIPT_" + d.Get("os").(string) + "_" + d.Get("arch").(string))
	script = strings.ReplaceAll(script, "${ACCESS_URL}", url)
	script = strings.ReplaceAll(script, "${AUTH_TYPE}", d.Get("auth").(string))
	_ = d.Set("init_script", script)
}

func agent() *schema.Resource {
	return &schema.Resource{
		Description: "Declares an agent: the process that runs inside the workspace.",
		Schema: map[string]*schema.Schema{
			"os":          {Type: schema.TypeString, Required: true, ForceNew: true},
			"arch":        {Type: schema.TypeString, Required: true, ForceNew: true},
			"auth":        {Type: schema.TypeString, Optional: true, Default: "token", ForceNew: true},
			"dir":         {Type: schema.TypeString, Optional: true, ForceNew: true},
			"env":         {Type: schema.TypeMap, Optional: true, Elem: &schema.Schema{Type: schema.TypeString}},
			"token":       {Type: schema.TypeString, Computed: true, Sensitive: true},
			"init_script": {Type: schema.TypeString, Computed: true},
		},
		CreateContext: func(_ context.Context, d *schema.ResourceData, m any) diag.Diagnostics {
			d.SetId(uuid.NewString())
			fillAgent(d, m)
			return nil
		},
		ReadContext: func(_ context.Context, d *schema.ResourceData, m any) diag.Diagnostics {
			fillAgent(d, m)
			return nil
		},
		UpdateContext: func(_ context.Context, d *schema.ResourceData, m any) diag.Diagnostics {
			fillAgent(d, m)
			return nil
		},
		DeleteContext: func(context.Context, *schema.ResourceData, any) diag.Diagnostics { return nil },
	}
}

func main() {
	plugin.Serve(&plugin.ServeOpts{ProviderFunc: func() *schema.Provider {
		return &schema.Provider{
			Schema: map[string]*schema.Schema{
				"url": {Type: schema.TypeString, Optional: true, Description: "The URL of the deployment."},
			},
			DataSourcesMap: map[string]*schema.Resource{"quern_provisioner": provisioner()},
			ResourcesMap:   map[string]*schema.Resource{"quern_agent": agent()},
			ConfigureContextFunc: func(_ context.Context, d *schema.ResourceData) (any, diag.Diagnostics) {
				url := d.Get("url").(string)
				if url == "" {
					url = os.Getenv("QUERN_URL")
				}
				return &meta{url: url}, nil
			},
		}
	}})
}
