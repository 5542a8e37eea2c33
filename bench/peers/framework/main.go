// A provider of the same shape as ours on terraform-plugin-framework,
// served over protocol 5: the yardstick a Go author would reach for.
package main

import (
	"context"
	"github.com/google/uuid"
	"log"
	"os"
	"runtime"
	"strings"

	"github.com/hashicorp/terraform-plugin-framework/datasource"
	dsschema "github.com/hashicorp/terraform-plugin-framework/datasource/schema"
	"github.com/hashicorp/terraform-plugin-framework/diag"
	"github.com/hashicorp/terraform-plugin-framework/provider"
	pschema "github.com/hashicorp/terraform-plugin-framework/provider/schema"
	"github.com/hashicorp/terraform-plugin-framework/providerserver"
	"github.com/hashicorp/terraform-plugin-framework/resource"
	rschema "github.com/hashicorp/terraform-plugin-framework/resource/schema"
	"github.com/hashicorp/terraform-plugin-framework/resource/schema/planmodifier"
	"github.com/hashicorp/terraform-plugin-framework/resource/schema/stringdefault"
	"github.com/hashicorp/terraform-plugin-framework/resource/schema/stringplanmodifier"
	"github.com/hashicorp/terraform-plugin-framework/tfsdk"
	"github.com/hashicorp/terraform-plugin-framework/types"
	"github.com/hashicorp/terraform-plugin-go/tfprotov5/tf5server"
)

func initScript(url, os_, arch, auth string) string {
	script := os.Getenv("QUERN_AGENT_SCRIPT_" + os_ + "_" + arch)
	script = strings.ReplaceAll(script, "${ACCESS_URL}", url)
	return strings.ReplaceAll(script, "${AUTH_TYPE}", auth)
}

type quern struct{ url string }

type providerModel struct {
	URL types.String `tfsdk:"url"`
}

func (p *quern) Metadata(_ context.Context, _ provider.MetadataRequest, resp *provider.MetadataResponse) {
	resp.TypeName = "quern"
}

func (p *quern) Schema(_ context.Context, _ provider.SchemaRequest, resp *provider.SchemaResponse) {
	resp.Schema = pschema.Schema{Attributes: map[string]pschema.Attribute{
		"url": pschema.StringAttribute{Optional: true, Description: "The URL of the deployment."},
	}}
}

func (p *quern) Configure(ctx context.Context, req provider.ConfigureRequest, resp *provider.ConfigureResponse) {
	var m providerModel
	resp.Diagnostics.Append(req.Config.Get(ctx, &m)...)
	p.url = m.URL.ValueString()
	if p.url == "" {
		p.url = os.Getenv("QUERN_URL")
	}
	resp.DataSourceData = p
	resp.ResourceData = p
}

func (p *quern) DataSources(context.Context) []func() datasource.DataSource {
	return []func() datasource.DataSource{func() datasource.DataSource { return &provisioner{} }}
}

func (p *quern) Resources(context.Context) []func() resource.Resource {
	return []func() resource.Resource{func() resource.Resource { return &agent{} }}
}

type provisioner struct{}

type provisionerModel struct {
	ID   types.String `tfsdk:"id"`
	OS   types.String `tfsdk:"os"`
	Arch types.String `tfsdk:"arch"`
}

func (d *provisioner) Metadata(_ context.Context, req datasource.MetadataRequest, resp *datasource.MetadataResponse) {
	resp.TypeName = req.ProviderTypeName + "_provisioner"
}

func (d *provisioner) Schema(_ context.Context, _ datasource.SchemaRequest, resp *datasource.SchemaResponse) {
	resp.Schema = dsschema.Schema{
		Description: "Use this data source to get information about the Quern provisioner.",
		Attributes: map[string]dsschema.Attribute{
			"id":   dsschema.StringAttribute{Computed: true},
			"os":   dsschema.StringAttribute{Computed: true, Description: "The operating system of the host."},
			"arch": dsschema.StringAttribute{Computed: true, Description: "The processor architecture of the host."},
		},
	}
}

func (d *provisioner) Read(ctx context.Context, _ datasource.ReadRequest, resp *datasource.ReadResponse) {
	m := provisionerModel{ID: types.StringValue(uuid.NewString()), OS: types.StringValue(runtime.GOOS), Arch: types.StringValue(runtime.GOARCH)}
	resp.Diagnostics.Append(resp.State.Set(ctx, &m)...)
}

type agent struct{ p *quern }

type agentModel struct {
	ID         types.String `tfsdk:"id"`
	OS         types.String `tfsdk:"os"`
	Arch       types.String `tfsdk:"arch"`
	Auth       types.String `tfsdk:"auth"`
	Dir        types.String `tfsdk:"dir"`
	Env        types.Map    `tfsdk:"env"`
	Token      types.String `tfsdk:"token"`
	InitScript types.String `tfsdk:"init_script"`
}

func (r *agent) Metadata(_ context.Context, req resource.MetadataRequest, resp *resource.MetadataResponse) {
	resp.TypeName = req.ProviderTypeName + "_agent"
}

func (r *agent) Configure(_ context.Context, req resource.ConfigureRequest, _ *resource.ConfigureResponse) {
	if p, ok := req.ProviderData.(*quern); ok {
		r.p = p
	}
}

func (r *agent) Schema(_ context.Context, _ resource.SchemaRequest, resp *resource.SchemaResponse) {
	replace := []planmodifier.String{stringplanmodifier.RequiresReplace()}
	resp.Schema = rschema.Schema{
		Description: "Declares an agent: the process that runs inside the workspace.",
		Attributes: map[string]rschema.Attribute{
			"id":          rschema.StringAttribute{Computed: true, PlanModifiers: []planmodifier.String{stringplanmodifier.UseStateForUnknown()}},
			"os":          rschema.StringAttribute{Required: true, PlanModifiers: replace},
			"arch":        rschema.StringAttribute{Required: true, PlanModifiers: replace},
			"auth":        rschema.StringAttribute{Optional: true, Computed: true, Default: stringdefault.StaticString("token"), PlanModifiers: replace},
			"dir":         rschema.StringAttribute{Optional: true, PlanModifiers: replace},
			"env":         rschema.MapAttribute{Optional: true, ElementType: types.StringType},
			"token":       rschema.StringAttribute{Computed: true, Sensitive: true},
			"init_script": rschema.StringAttribute{Computed: true},
		},
	}
}

func (r *agent) url() string {
	if r.p == nil {
		return ""
	}
	return r.p.url
}

func (r *agent) fill(m *agentModel) {
	token := os.Getenv("QUERN_AGENT_TOKEN")
	if token == "" {
		token = uuid.NewString()
	}
	m.Token = types.StringValue(token)
	m.InitScript = types.StringValue(initScript(r.url(), m.OS.ValueString(), m.Arch.ValueString(), m.Auth.ValueString()))
}

// store reads the model from plan or state, fills the computed values and
// stores the result: what create, read and update have in common.
func (r *agent) store(ctx context.Context, from interface {
	Get(context.Context, any) diag.Diagnostics
}, state *tfsdk.State, diags *diag.Diagnostics, create bool) {
	var m agentModel
	diags.Append(from.Get(ctx, &m)...)
	if diags.HasError() {
		return
	}
	if create {
		m.ID = types.StringValue(uuid.NewString())
	}
	r.fill(&m)
	diags.Append(state.Set(ctx, &m)...)
}

func (r *agent) Create(ctx context.Context, req resource.CreateRequest, resp *resource.CreateResponse) {
	r.store(ctx, req.Plan, &resp.State, &resp.Diagnostics, true)
}

func (r *agent) Read(ctx context.Context, req resource.ReadRequest, resp *resource.ReadResponse) {
	r.store(ctx, req.State, &resp.State, &resp.Diagnostics, false)
}

func (r *agent) Update(ctx context.Context, req resource.UpdateRequest, resp *resource.UpdateResponse) {
	r.store(ctx, req.Plan, &resp.State, &resp.Diagnostics, false)
}

func (r *agent) Delete(context.Context, resource.DeleteRequest, *resource.DeleteResponse) {}

func main() {
	err := tf5server.Serve("registry.terraform.io/quern/quern", providerserver.NewProtocol5(&quern{}))
	if err != nil {
		log.Fatal(err)
	}
}
